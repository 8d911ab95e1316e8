#include "platform/trace_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {
int g_fd = -1;
bool g_ownFd = false;
}  // namespace

bool TraceSinkOpen(const std::string& path, std::string* error) {
  TraceSinkClose();
  if (path == "-") {
    g_fd = STDERR_FILENO;
    g_ownFd = false;
    return true;
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  g_fd = fd;
  g_ownFd = true;
  return true;
}

void TraceSinkWrite(const char* bytes, size_t n) {
  while (g_fd >= 0 && n > 0) {
    ssize_t w = write(g_fd, bytes, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // a full disk loses the trace, never the run
    bytes += w;
    n -= static_cast<size_t>(w);
  }
}

void TraceSinkClose() {
  if (g_fd >= 0 && g_ownFd) close(g_fd);
  g_fd = -1;
  g_ownFd = false;
}

}  // namespace platform
