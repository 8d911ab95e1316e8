// UUCP lock files: the mark other serial programs look for before they open a port, and
// leave behind for us to find. /run/lock/LCK..NAME holds the owner's pid as ten characters
// and a newline; NAME is the device's path after links, less /dev/, with / turned into _.
#pragma once
#include <memory>
#include <string>

namespace platform {

constexpr char kLockDir[] = "/run/lock";

// "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3. The path is the resolved one.
std::string LockFileName(const std::string& resolvedPath);

// The pid a lock file's text names: ten characters, blanks first, then a newline; also read
// without the blanks or the newline. Four bytes that are not all digits, blanks and a newline
// are the older binary form, a pid in the machine's byte order. 0 when the text names none.
long LockFilePid(const std::string& text);

// A lock file of ours; removed when this is destroyed (the port's close, on every halt).
class PortLock {
 public:
  // A crash removes it too, while it is there (the signal handlers hold its path).
  explicit PortLock(std::string path);
  ~PortLock();
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

struct LockOutcome {
  std::unique_ptr<PortLock> lock;  // ours, when it could be written
  long holder = 0;                 // a live process that holds the port: it is not available
  std::string path;                // the lock file looked at
  std::string note;                // why the port goes on without a lock file, for the trace
};

// Looks for a lock on the resolved device path: a live holder's pid, or the lock taken (a
// stale one, whose process is gone, taken over). Where the lock directory is missing or not
// writable, or the lock's name holds what is no lock file of a program's (a FIFO, a link, a
// directory, a device), the port goes on without one: neither a holder nor a lock, and a note.
// A pseudo-terminal's lock whose live process holds nothing of the device and that is older
// than kPtyLockGraceMs is stale too: the kernel gives a pty's number out again at once.
LockOutcome TakePortLock(const std::string& resolvedPath);

constexpr int kPtyLockGraceMs = 2000;

}  // namespace platform
