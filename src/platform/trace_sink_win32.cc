// The trace's file on Windows: written as bytes (no text-mode line ends), readable by others
// while the run goes on.
#include <windows.h>

#include "platform/system_error_win32.h"
#include "platform/trace_sink.h"

namespace platform {
namespace {
HANDLE g_file = INVALID_HANDLE_VALUE;
bool g_own = false;
}  // namespace

bool TraceSinkOpen(const std::string& path, std::string* error) {
  TraceSinkClose();
  if (path == "-") {
    g_file = GetStdHandle(STD_ERROR_HANDLE);
    g_own = false;
    return true;
  }
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = SystemErrorText(GetLastError());
    return false;
  }
  g_file = h;
  g_own = true;
  return true;
}

void TraceSinkWrite(const char* bytes, size_t n) {
  while (g_file != INVALID_HANDLE_VALUE && g_file != nullptr && n > 0) {
    DWORD w = 0;
    DWORD chunk = n > 0x10000000 ? 0x10000000 : static_cast<DWORD>(n);
    if (!WriteFile(g_file, bytes, chunk, &w, nullptr) || w == 0) return;  // the trace is lost, never the run
    bytes += w;
    n -= w;
  }
}

void TraceSinkClose() {
  if (g_file != INVALID_HANDLE_VALUE && g_own) CloseHandle(g_file);
  g_file = INVALID_HANDLE_VALUE;
  g_own = false;
}

}  // namespace platform
