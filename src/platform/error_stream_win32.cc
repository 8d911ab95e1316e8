#include <windows.h>

#include <string>

#include "platform/error_stream.h"
#include "platform/system_error_win32.h"

namespace platform {
namespace {

// The file a standard handle stands for: its volume and index; false for a console or a pipe
// that cannot say.
bool IdentityOf(HANDLE h, BY_HANDLE_FILE_INFORMATION* info) {
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, info);
}

}  // namespace

void WriteStandardError(const std::string& bytes) {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  std::string text;
  for (char ch : bytes) {
    if (ch == '\n') text += '\r';
    text += ch;
  }
  DWORD written = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

bool WriteStandardOutput(const std::string& bytes, std::string* error) {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD w = 0;
    const size_t left = bytes.size() - done;
    const DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
    if (h == nullptr || h == INVALID_HANDLE_VALUE || !WriteFile(h, bytes.data() + done, chunk, &w, nullptr) ||
        w == 0) {
      if (error) *error = SystemErrorText(h == nullptr ? ERROR_INVALID_HANDLE : GetLastError());
      return false;
    }
    done += w;
  }
  return true;
}

bool OutputIsPlainFileApartFromError() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (out == nullptr || out == INVALID_HANDLE_VALUE || GetConsoleMode(out, &mode)) return false;
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  const bool outKnown = IdentityOf(out, &a);
  const bool errKnown = IdentityOf(err, &b);
  // A pipe or a console has no file identity: two handles of that kind are taken as apart
  // unless they are the same handle.
  if (!outKnown || !errKnown) return out != err;
  return a.dwVolumeSerialNumber != b.dwVolumeSerialNumber ||
         a.nFileIndexHigh != b.nFileIndexHigh || a.nFileIndexLow != b.nFileIndexLow;
}

}  // namespace platform
