// The test kit's view of the download file, from the system's side.
#pragma once

namespace platform {

// True while a descriptor of this process refers to Download.raw in the current directory
// (or to what that name leads to).
bool DownloadFileIsOpen();

}  // namespace platform
