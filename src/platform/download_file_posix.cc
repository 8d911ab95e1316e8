#include "platform/download_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/exit_chain.h"

namespace platform {
namespace {

constexpr char kNewName[] = "Download.raw";

struct OpenFile {
  int fd = -1;
  std::string name;
  int exitHandle = 0;
};

OpenFile g_file;

std::string Reason(const char* what, const std::string& name, int err) {
  return std::string("cannot ") + what + " " + name + ": " + std::strerror(err);
}

// Why a name that is there is not a file to append to, or "" for a regular file.
std::string NotRegular(const std::string& name, mode_t mode) {
  if (S_ISREG(mode)) return std::string();
  if (S_ISLNK(mode)) return name + " is a symbolic link";
  if (S_ISDIR(mode)) return name + " is a directory";
  if (S_ISFIFO(mode)) return name + " is a FIFO";
  return name + " is not a regular file";
}

// The name the download goes to: "Download.raw" if it is there; otherwise "DOWNLOAD.RAW",
// then "download.raw", then any other spelling in byte order of the names. The first that is
// there is the file, whatever it is. "" when none is.
std::string FindExisting() {
  struct stat st;
  for (const char* name : {"Download.raw", "DOWNLOAD.RAW", "download.raw"})
    if (lstat(name, &st) == 0) return name;
  DIR* dir = opendir(".");
  if (dir == nullptr) return std::string();
  std::vector<std::string> others;
  while (dirent* entry = readdir(dir))
    if (strcasecmp(entry->d_name, kNewName) == 0) others.push_back(entry->d_name);
  closedir(dir);
  if (others.empty()) return std::string();
  return *std::min_element(others.begin(), others.end());
}

// Writes all n bytes; 0 or the system's error number.
int WriteAll(const uint8_t* bytes, int n) {
  int done = 0;
  while (done < n) {
    ssize_t w = write(g_file.fd, bytes + done, static_cast<size_t>(n - done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return w < 0 ? errno : ENOSPC;
    done += static_cast<int>(w);
  }
  return 0;
}

// Closes without reporting: the halt path. Every accepted block is on the disk already.
void CloseAtExit() {
  g_file.exitHandle = 0;
  if (g_file.fd < 0) return;
  fsync(g_file.fd);
  close(g_file.fd);
  g_file.fd = -1;
}

// Opens the name found, never through a link and never blocking (a FIFO would wait for a
// reader), and makes sure what was opened is the regular file that was looked at.
int OpenExisting(const std::string& name, std::string* error) {
  struct stat seen;
  if (lstat(name.c_str(), &seen) != 0) {
    *error = Reason("open", name, errno);
    return -1;
  }
  std::string why = NotRegular(name, seen.st_mode);
  if (!why.empty()) {
    *error = why;
    return -1;
  }
  int fd = open(name.c_str(),
                O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // Swapped for a link between the look and the open.
    *error = errno == ELOOP ? name + " is a symbolic link" : Reason("open", name, errno);
    return -1;
  }
  struct stat opened;
  if (fstat(fd, &opened) != 0) {
    *error = Reason("open", name, errno);
  } else if (!S_ISREG(opened.st_mode)) {
    *error = NotRegular(name, opened.st_mode);
  } else if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
    *error = name + " changed while it was opened";
  } else {
    return fd;
  }
  close(fd);
  return -1;
}

}  // namespace

bool DownloadFileOpen(std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (g_file.fd >= 0) DownloadFileClose(nullptr);
  std::string name = FindExisting();
  int fd;
  if (!name.empty()) {
    fd = OpenExisting(name, error);
    if (fd < 0) return false;
  } else {
    name = kNewName;
    // O_EXCL: a file (or a link) that appeared since the look is never written through. The
    // mode is the usual one for data, narrowed by the user's umask.
    fd = open(name.c_str(),
              O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
    if (fd < 0) {
      *error = Reason("create", name, errno);
      return false;
    }
  }
  // One download per file: a second run into the same file would interleave its blocks.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *error = errno == EWOULDBLOCK ? name + " is in use by another run"
                                  : Reason("lock", name, errno);
    close(fd);
    return false;
  }
  g_file.fd = fd;
  g_file.name = name;
  g_file.exitHandle = AddExitProc(CloseAtExit);
  return true;
}

bool DownloadFileWrite(const uint8_t* bytes, int n, std::string* error) {
  if (g_file.fd < 0 || n < 0 || n > kDownloadBufferSize) {
    if (error) *error = Reason("write", g_file.name.empty() ? kNewName : g_file.name, EBADF);
    return false;
  }
  // Written at once, so that what the progress row counts is in the file even if the
  // program is killed. A block that does not go whole is taken back whole.
  off_t before = lseek(g_file.fd, 0, SEEK_END);
  int err = WriteAll(bytes, n);
  if (err == 0) return true;
  if (before >= 0) {
    while (ftruncate(g_file.fd, before) != 0 && errno == EINTR) {
    }
  }
  if (error) *error = Reason("write", g_file.name, err);
  return false;
}

bool DownloadFileClose(std::string* error) {
  if (g_file.fd < 0) return true;
  if (g_file.exitHandle != 0) RemoveExitProc(g_file.exitHandle);
  g_file.exitHandle = 0;
  int err = 0;
  const char* what = "sync";
  if (fsync(g_file.fd) != 0 && errno != EINVAL && errno != EROFS) err = errno;
  if (close(g_file.fd) != 0 && err == 0) {
    err = errno;
    what = "close";
  }
  g_file.fd = -1;
  if (err != 0 && error) *error = Reason(what, g_file.name, err);
  return err == 0;
}


}  // namespace platform
