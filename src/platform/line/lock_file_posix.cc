#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "platform/line/lock_file.h"
#include "platform/signals.h"

namespace platform {
namespace {

enum class Found { kNone, kLock, kNotOurs };

struct LockSeen {
  std::string text;
  struct stat st {};
  std::string why;  // kNotOurs: what the name holds instead
};

std::string Kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "no regular file";
}

// A lock file: a regular file, never read through a link, never waited on (a FIFO planted
// under the name would hold the open until a writer came).
Found ReadLock(const std::string& path, LockSeen* seen) {
  struct stat before;
  auto notOurs = [&](std::string why) {
    seen->why = std::move(why);
    return Found::kNotOurs;
  };
  if (lstat(path.c_str(), &before) != 0)
    return errno == ENOENT ? Found::kNone : notOurs(std::strerror(errno));
  if (!S_ISREG(before.st_mode)) return notOurs("is " + Kind(before.st_mode));
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? Found::kNone : notOurs(std::strerror(errno));
  char buf[64];
  ssize_t n = read(fd, buf, sizeof buf);
  bool regular = fstat(fd, &seen->st) == 0 && S_ISREG(seen->st.st_mode);
  close(fd);
  if (!regular) return notOurs("is " + Kind(seen->st.st_mode));
  seen->text = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  return Found::kLock;
}

bool Same(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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

// A name in the lock directory nobody can guess in advance.
std::string UniqueName(const char* prefix) {
  static std::random_device source;
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name = std::string(kLockDir) + "/" + prefix;
  for (int i = 0; i < 12; ++i) name += digits[source() % 36];
  return name;
}

// A pseudo-terminal's number is given out again as soon as its master closes: a live process
// whose lock names one holds it only while it has the device open. False (it holds it) where
// its descriptors cannot be read, or when the lock is too new for it to have opened the
// device yet.
bool HoldsNothingOfPty(long pid, const std::string& device, const struct stat& lock) {
  if (device.rfind("/dev/pts/", 0) != 0) return false;
  struct stat dev;
  if (stat(device.c_str(), &dev) != 0) return false;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const long long ageMs = (now.tv_sec - lock.st_mtim.tv_sec) * 1000LL +
                          (now.tv_nsec - lock.st_mtim.tv_nsec) / 1'000'000;
  if (ageMs < kPtyLockGraceMs) return false;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fds.c_str());
  if (dir == nullptr) return false;
  bool holds = false;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    struct stat held;
    if (stat((fds + "/" + e->d_name).c_str(), &held) == 0 && S_ISCHR(held.st_mode) &&
        held.st_rdev == dev.st_rdev)
      holds = true;
  }
  // A listing cut short by a process that ended meanwhile still counts as read.
  closedir(dir);
  return !holds;
}

// Moves a lock judged stale out of the way, and removes it only if what was moved is still
// that lock: a run that took the name over meanwhile keeps its lock, put back.
void RemoveStale(const std::string& path, const LockSeen& stale) {
  const std::string aside = UniqueName("LCK.stale.");
  if (rename(path.c_str(), aside.c_str()) != 0) return;
  LockSeen moved;
  if (ReadLock(aside, &moved) == Found::kLock && Same(moved.st, stale.st) &&
      moved.text == stale.text) {
    unlink(aside.c_str());
    return;
  }
  if (link(aside.c_str(), path.c_str()) != 0 && errno == EEXIST) {
    // Yet another lock holds the name now; the one moved is theirs to lose, not ours to keep.
  }
  unlink(aside.c_str());
}

// Writes our pid to a file of its own and links it in under the lock's name, so that nobody
// ever reads a lock file half written; then reads it back. False when the name is taken or
// the directory refuses.
bool Place(const std::string& path, int* err) {
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = UniqueName("LTMP.");
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    *err = errno;
    return false;
  }
  const std::string text = PidText(getpid());
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  fchmod(fd, 0644);  // readable by every program that looks, whatever the umask
  struct stat ours {};
  fstat(fd, &ours);
  close(fd);
  bool linked = written && link(temp.c_str(), path.c_str()) == 0;
  *err = written ? errno : EIO;
  unlink(temp.c_str());
  if (!linked) return false;
  LockSeen back;
  if (ReadLock(path, &back) != Found::kLock || !Same(back.st, ours) || back.text != text) {
    *err = EEXIST;  // someone else's by now
    return false;
  }
  return true;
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
  if (text.size() == 4 && text.find_first_not_of("0123456789 \n") != std::string::npos) {
    int32_t pid = 0;
    std::memcpy(&pid, text.data(), sizeof pid);
    return pid > 0 ? pid : 0;
  }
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
  LockSeen seen;
  if (ReadLock(path_, &seen) == Found::kLock && LockFilePid(seen.text) == getpid())
    unlink(path_.c_str());
}

LockOutcome TakePortLock(const std::string& resolvedPath) {
  LockOutcome out;
  const std::string path = std::string(kLockDir) + "/" + LockFileName(resolvedPath);
  out.path = path;
  // Three times at most: a stale lock is moved away and the place tried again; a lock that
  // appears in between is another program's, seen on the next look.
  for (int attempt = 0; attempt < 3; ++attempt) {
    LockSeen seen;
    switch (ReadLock(path, &seen)) {
      case Found::kNotOurs:
        out.note = "no lock file: " + path + " " + seen.why + ", not ours to remove";
        return out;
      case Found::kLock: {
        long pid = LockFilePid(seen.text);
        if (pid != getpid() && ProcessAlive(pid) &&
            !HoldsNothingOfPty(pid, resolvedPath, seen.st)) {
          out.holder = pid;
          return out;
        }
        RemoveStale(path, seen);  // its process is gone, or holds nothing of the pty
        break;
      }
      case Found::kNone:
        break;
    }
    int err = 0;
    if (Place(path, &err)) {
      out.lock = std::make_unique<PortLock>(path);
      return out;
    }
    if (err != EEXIST) {
      out.note = std::string("no lock file: ") + kLockDir + ": " + std::strerror(err);
      return out;
    }
  }
  out.note = "no lock file: " + path + " changes hands too fast";
  return out;
}

}  // namespace platform
