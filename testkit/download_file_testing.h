// The test kit's view of the download file.
#pragma once
#include "platform/download_file_state.h"

namespace platform {

// True while a download file is open.
inline bool DownloadFileIsOpen() { return download_file_state::fd >= 0; }

}  // namespace platform
