// The descriptor of the open download file, -1 while none is open: kept by the download file,
// read by the test kit (testkit/download_file_testing.h).
#pragma once

namespace platform::download_file_state {
extern int fd;
}  // namespace platform::download_file_state
