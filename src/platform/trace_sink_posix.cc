#include "platform/trace_sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/output_file.h"

namespace platform {
namespace {
OutputFile g_file;
int g_fd = -1;
bool g_ownFd = false;
std::string g_path;
int g_error = 0;  // the first failed write's errno: the trace is incomplete
}  // namespace

bool TraceSinkOpen(const std::string& path, std::string* error) {
  TraceSinkClose();
  if (path == "-") {
    g_fd = STDERR_FILENO;
    g_ownFd = false;
    return true;
  }
  // Checked (links, its kind, not the download file or the report) and only then emptied.
  if (!g_file.Open(path, OutputUse::kInPlace, error)) return false;
  g_fd = static_cast<int>(g_file.Native());
  g_ownFd = true;
  g_path = path;
  return true;
}

void TraceSinkWrite(const char* bytes, size_t n) {
  while (g_fd >= 0 && n > 0) {
    ssize_t w = write(g_fd, bytes, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {  // a full disk loses the trace, never the run; the close says so
      if (g_error == 0) g_error = w < 0 ? errno : ENOSPC;
      return;
    }
    bytes += w;
    n -= static_cast<size_t>(w);
  }
}

void TraceSinkClose() {
  if (g_fd >= 0 && g_ownFd) {
    std::string why;
    if (!g_file.Close(&why) && g_error == 0) g_error = errno != 0 ? errno : EIO;
    // The last word of the run, on standard error: whoever reads the trace must know it is cut.
    if (g_error != 0) {
      const std::string line =
          "** The trace " + g_path + " is incomplete: " + std::strerror(g_error) + "\n";
      ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
      (void)ignored;
    }
  }
  g_fd = -1;
  g_ownFd = false;
  g_error = 0;
}

}  // namespace platform
