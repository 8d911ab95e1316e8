#include "testkit/download_file_testing.h"

#include <windows.h>

namespace platform {

// The download file shares reading only: while a handle has it open, an open that would
// write it is refused with a sharing violation.
bool DownloadFileIsOpen() {
  HANDLE h = CreateFileA("Download.raw", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace platform
