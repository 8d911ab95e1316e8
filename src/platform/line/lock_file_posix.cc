#include "platform/line/lock_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/signals.h"

namespace platform {
namespace {

// The text of a lock file, or "" when there is none or it cannot be read.
bool ReadSmallFile(const std::string& path, std::string* text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char buf[64];
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  *text = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  return true;
}

bool ProcessAlive(long pid) {
  if (pid <= 0) return false;
  // EPERM: it is there, only not ours to signal.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string PidText(long pid) {
  char text[32];
  std::snprintf(text, sizeof text, "%10ld\n", pid);
  return text;
}

// Writes our pid to a file of its own and links it in under the lock's name, so that nobody
// ever reads a lock file half written. False when the name is taken or the directory refuses.
bool Place(const std::string& path, int* err) {
  std::string temp = std::string(kLockDir) + "/LTMP." + std::to_string(getpid());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    *err = errno;
    return false;
  }
  std::string text = PidText(getpid());
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  fchmod(fd, 0644);  // readable by every program that looks, whatever the umask
  close(fd);
  bool linked = written && link(temp.c_str(), path.c_str()) == 0;
  *err = written ? errno : EIO;
  unlink(temp.c_str());
  return linked;
}

}  // namespace

std::string LockFileName(const std::string& resolvedPath) {
  std::string rest = resolvedPath;
  if (rest.rfind("/dev/", 0) == 0)
    rest.erase(0, 5);
  else
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  for (char& c : rest)
    if (c == '/') c = '_';
  return "LCK.." + rest;
}

long LockFilePid(const std::string& text) {
  size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return 0;
  long pid = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 10; ++i, ++digits)
    pid = pid * 10 + (text[i] - '0');
  if (digits == 0) return 0;
  if (i < text.size() && text[i] != '\n' && text[i] != ' ') return 0;  // not a pid we can read
  return pid;
}

PortLock::PortLock(std::string path) : path_(std::move(path)) { SetCrashLockFile(path_.c_str()); }

PortLock::~PortLock() {
  SetCrashLockFile(nullptr);
  // Only our own: a lock file that someone has since taken over is theirs.
  std::string text;
  if (ReadSmallFile(path_, &text) && LockFilePid(text) == getpid()) unlink(path_.c_str());
}

LockOutcome TakePortLock(const std::string& resolvedPath) {
  LockOutcome out;
  const std::string path = std::string(kLockDir) + "/" + LockFileName(resolvedPath);
  // Twice at most: a stale lock is removed and the place tried again; a lock that appears
  // in between is another program's, seen on the second look.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string text;
    if (ReadSmallFile(path, &text)) {
      long pid = LockFilePid(text);
      if (pid != getpid() && ProcessAlive(pid)) {
        out.holder = pid;
        return out;
      }
      unlink(path.c_str());  // stale: its process is gone
    }
    int err = 0;
    if (Place(path, &err)) {
      out.lock = std::make_unique<PortLock>(path);
      return out;
    }
    if (err != EEXIST) return out;  // no lock directory, or not ours to write: go on without
  }
  return out;
}

}  // namespace platform
