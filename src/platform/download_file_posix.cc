#include "platform/download_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/exit_chain.h"

namespace platform {
namespace {

constexpr char kNewName[] = "Download.raw";

struct OpenFile {
  int fd = -1;
  std::string name;
  uint8_t buffer[kDownloadBufferSize];
  int used = 0;
  int exitHandle = 0;
};

OpenFile g_file;

std::string Reason(const char* what, const std::string& name, int err) {
  return std::string("cannot ") + what + " " + name + ": " + std::strerror(err);
}

// The name of an entry of the current directory that is download.raw in any case, or "".
std::string FindExisting() {
  DIR* dir = opendir(".");
  if (dir == nullptr) return std::string();
  std::string found;
  while (dirent* entry = readdir(dir)) {
    if (strcasecmp(entry->d_name, kNewName) == 0) {
      found = entry->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

// Writes the whole buffer; 0 or the system's error number. After a failure the buffer keeps
// only what did not reach the file, so trying again never writes a byte twice.
int WriteOut() {
  int done = 0;
  int err = 0;
  while (done < g_file.used) {
    ssize_t n = write(g_file.fd, g_file.buffer + done, g_file.used - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<int>(n);
  }
  std::memmove(g_file.buffer, g_file.buffer + done, g_file.used - done);
  g_file.used -= done;
  return err;
}

// Closes without reporting: the halt path.
void CloseAtExit() {
  g_file.exitHandle = 0;
  if (g_file.fd < 0) return;
  WriteOut();
  fsync(g_file.fd);
  close(g_file.fd);
  g_file.fd = -1;
}

}  // namespace

bool DownloadFileOpen(std::string* error) {
  if (g_file.fd >= 0) DownloadFileClose(nullptr);
  std::string name = FindExisting();
  int fd;
  if (!name.empty()) {
    fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      if (error) *error = Reason("open", name, errno);
      return false;
    }
  } else {
    name = kNewName;
    // O_EXCL: a file that appeared since the look never loses its content.
    fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
      if (error) *error = Reason("create", name, errno);
      return false;
    }
  }
  g_file.fd = fd;
  g_file.name = name;
  g_file.used = 0;
  g_file.exitHandle = AddExitProc(CloseAtExit);
  return true;
}

bool DownloadFileWrite(const uint8_t* bytes, int n, std::string* error) {
  if (g_file.fd < 0 || n < 0 || n > kDownloadBufferSize) {
    if (error) *error = Reason("write", g_file.name.empty() ? kNewName : g_file.name, EBADF);
    return false;
  }
  if (g_file.used + n > kDownloadBufferSize) {
    int err = WriteOut();
    if (err != 0) {
      if (error) *error = Reason("write", g_file.name, err);
      return false;
    }
  }
  std::memcpy(g_file.buffer + g_file.used, bytes, n);
  g_file.used += n;
  return true;
}

bool DownloadFileClose(std::string* error) {
  if (g_file.fd < 0) return true;
  if (g_file.exitHandle != 0) RemoveExitProc(g_file.exitHandle);
  g_file.exitHandle = 0;
  int err = WriteOut();
  const char* what = "write";
  // Devices and pipes cannot be synced; that is no loss of data.
  if (err == 0 && fsync(g_file.fd) != 0 && errno != EINVAL && errno != EROFS) {
    err = errno;
    what = "sync";
  }
  if (close(g_file.fd) != 0 && err == 0) {
    err = errno;
    what = "close";
  }
  g_file.fd = -1;
  g_file.used = 0;
  if (err != 0 && error) *error = Reason(what, g_file.name, err);
  return err == 0;
}


}  // namespace platform
