// The trace's file on Windows: written as bytes (no text-mode line ends), readable by others
// while the run goes on.
#include <windows.h>

#include "platform/output_file.h"
#include "platform/system_error_win32.h"
#include "platform/trace_sink.h"

namespace platform {
namespace {
OutputFile g_out;
HANDLE g_file = INVALID_HANDLE_VALUE;
bool g_own = false;
std::string g_path;
DWORD g_error = 0;  // the first failed write's error: the trace is incomplete
}  // namespace

bool TraceSinkOpen(const std::string& path, std::string* error) {
  TraceSinkClose();
  if (path == "-") {
    g_file = GetStdHandle(STD_ERROR_HANDLE);
    g_own = false;
    return true;
  }
  // Checked (links, its kind, not the download file or the report) and only then emptied.
  if (!g_out.Open(path, OutputUse::kInPlace, error)) return false;
  g_file = reinterpret_cast<HANDLE>(g_out.Native());
  g_own = true;
  g_path = path;
  return true;
}

void TraceSinkWrite(const char* bytes, size_t n) {
  while (g_file != INVALID_HANDLE_VALUE && g_file != nullptr && n > 0) {
    DWORD w = 0;
    DWORD chunk = n > 0x10000000 ? 0x10000000 : static_cast<DWORD>(n);
    if (!WriteFile(g_file, bytes, chunk, &w, nullptr) || w == 0) {
      // The trace is lost, never the run; the close says so.
      if (g_error == 0) g_error = w == 0 && GetLastError() == 0 ? ERROR_DISK_FULL : GetLastError();
      return;
    }
    bytes += w;
    n -= w;
  }
}

void TraceSinkClose() {
  if (g_file != INVALID_HANDLE_VALUE && g_own) {
    g_out.Close(nullptr);
    // The last word of the run, on standard error: whoever reads the trace must know it is cut.
    if (g_error != 0) {
      const std::string line =
          "** The trace " + g_path + " is incomplete: " + SystemErrorText(g_error) + "\r\n";
      DWORD written = 0;
      WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()),
                &written, nullptr);
    }
  }
  g_file = INVALID_HANDLE_VALUE;
  g_own = false;
  g_error = 0;
}

}  // namespace platform
