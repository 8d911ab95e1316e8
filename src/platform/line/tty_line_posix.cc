#include "platform/line/tty_line.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include "platform/line/lock_file.h"
#include "platform/trace.h"

#include "platform/signals.h"
#include "platform/time/time_source.h"
#include "platform/time/wait_registry.h"

namespace platform {
namespace {

struct BaudSpeed {
  uint32_t baud;
  speed_t speed;
};

constexpr BaudSpeed kSpeeds[] = {
    {300, B300},     {600, B600},     {1200, B1200},   {2400, B2400},    {4800, B4800},
    {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

int KernelModemControl(int fd, unsigned long request, int* bits) { return ioctl(fd, request, bits); }

class TtyLine : public SerialLine {
 public:
  TtyLine(int fd, int waitFd, ModemControl modem, std::unique_ptr<PortLock> lock)
      : fd_(fd), modem_(modem ? modem : KernelModemControl), lock_(std::move(lock)) {
    Watch(kForInput);
    if (waitFd >= 0 && ArmWaitingRead(waitFd)) {
      waitFd_ = waitFd;
      SetWaitingRead(fd_, &TtyLine::WaitByReading, this, kWaitingReadSpanUs);
    } else if (waitFd >= 0) {
      close(waitFd);
    }
  }

  ~TtyLine() override {
    if (waitFd_ >= 0) {
      ClearWaitingRead(fd_);
      DisarmWaitingRead(waitFd_);
      close(waitFd_);
    }
    Watch(kOff);
    // A pseudo-terminal keeps its exclusive flag after the last close, while its other side
    // stays open: the next program (not root) would find the line busy for ever.
    ioctl(fd_, TIOCNXCL);
    close(fd_);  // also releases the flock
    lock_.reset();  // the lock file goes last, once the port is free
  }

  // Puts the line into raw 8N1 at 9600 with the receiver on and the modem lines ignored for
  // opening and reading, then raises DTR and RTS.
  bool Prepare(std::string* error) {
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) return Fail(error, "not a serial line");
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // A blocking read (the waiting read's descriptor) ends once a byte is there or after a
    // tenth of a second; the line's own descriptor does not block at all.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 1;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    if (tcsetattr(fd_, TCSANOW, &tio) != 0) return Fail(error, "cannot set the line");
    ReadBack();
    SetDTR(true);
    SetRTS(true);
    return true;
  }

  void Configure(const LineSettings& s) override {
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) return;
    speed_t speed = 0;
    if (unsigned sp = 0; TtySpeedForBaud(s.baud, &sp)) {
      speed = static_cast<speed_t>(sp);
      cfsetispeed(&tio, speed);
      cfsetospeed(&tio, speed);
    }
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
    tio.c_cflag |= s.dataBits == 7 ? CS7 : s.dataBits == 6 ? CS6 : s.dataBits == 5 ? CS5 : CS8;
    if (s.stopBits == 2) tio.c_cflag |= CSTOPB;
    switch (s.parity) {
      case 'O': tio.c_cflag |= PARENB | PARODD; break;
      case 'E': tio.c_cflag |= PARENB; break;
      case 'M': tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
      case 'S': tio.c_cflag |= PARENB | CMSPAR; break;
      default: break;
    }
    tcsetattr(fd_, TCSANOW, &tio);
    ReadBack();
  }

  LineSettings Settings() const override { return settings_; }

  int Read(uint8_t* buf, int max) override {
    Fill();
    if (max <= 0) return 0;
    int n = std::min(max, static_cast<int>(rxLen_));
    // One byte an arrival, the common case at low speeds, is taken without the library's
    // call (about 35 instructions a byte less, by callgrind).
    if (n == 1)
      buf[0] = rx_[rxHead_];
    else
      std::memcpy(buf, rx_ + rxHead_, static_cast<size_t>(n));
    rxHead_ += static_cast<size_t>(n);
    rxLen_ -= static_cast<size_t>(n);
    if (rxLen_ == 0) Watch(kForInput);  // all taken: wake again for the next byte
    return n;
  }

  int Write(const uint8_t* buf, int n) override {
    if (Dead()) return -1;
    if (n <= 0) return 0;
    ssize_t w = write(fd_, buf, static_cast<size_t>(n));
    if (w > 0) outputIdle_ = false;
    if (w >= 0) return static_cast<int>(w);
    if (errno == EAGAIN || errno == EINTR) return 0;
    if (errno == EIO) dead_ = true;
    return -1;
  }

  int InputCount() override {
    Fill();
    return static_cast<int>(rxLen_);
  }

  int OutputCount() override {
    // The status poll asks on every pass; once the queue has been seen empty it stays so
    // until the next write, and the question costs no system call.
    if (dead_ || outputIdle_) return 0;
    return KernelOutputCount();
  }

  void SetDTR(bool on) override { SetModemBit(TIOCM_DTR, on); }
  void SetRTS(bool on) override { SetModemBit(TIOCM_RTS, on); }

  // The status poll asks before every byte; on a USB adapter each kernel read of the modem
  // lines is a bus round trip. As a comm driver keeps the modem status register in memory,
  // the lines are read at most once between idle waits: whatever changes meanwhile is seen on
  // the first poll after the next wait, and a wait that watches the lines passes every tick.
  uint8_t ModemStatus() override {
    // A device without modem control (a pseudo-terminal) has no inputs to read: all inactive.
    if (dead_ || noModemLines_) return 0;
    if (IdlePasses() == modemReadAt_) return modemStatus_;
    return ReadModemLines();
  }

  void PurgeInput() override {
    tcflush(fd_, TCIFLUSH);
    rxLen_ = 0;
    Watch(kForInput);
  }
  void PurgeOutput() override { tcflush(fd_, TCOFLUSH); }

 private:
  // KernelOutputCount, ReadModemLines and Look are out of line: inlined, the frames of their
  // system calls would come with every question answered from memory (each 6 to 14
  // instructions a byte received, by callgrind).
  [[gnu::noinline]] int KernelOutputCount() {
    int n = 0;
    if (ioctl(fd_, TIOCOUTQ, &n) != 0) return 0;
    outputIdle_ = n == 0;
    return n;
  }

  [[gnu::noinline]] uint8_t ReadModemLines() {
    modemReadAt_ = IdlePasses();
    int bits = 0;
    if (modem_(fd_, TIOCMGET, &bits) != 0) {
      // Such a device never gains modem lines: not asked again on every status poll.
      if (errno == EINVAL || errno == ENOTTY) noModemLines_ = true;
      modemStatus_ = 0;
      return 0;
    }
    // On an adapter the read above is a bus round trip, and bytes come in meanwhile: the queue
    // may look at the kernel once more in this pass, as it would had it not looked yet (the
    // waiting read looks first).
    if (lookedAt_ == modemReadAt_) lookedAt_ = UINT64_MAX;
    uint8_t status = 0;
    if (bits & TIOCM_CTS) status |= kModemCts;
    if (bits & TIOCM_DSR) status |= kModemDsr;
    if (bits & TIOCM_CAR) status |= kModemDcd;
    modemStatus_ = status;
    return status;
  }

  static bool Fail(std::string* error, const char* what) {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    return false;
  }

  // A hang-up is marked only by an idle wait: looked for once a pass.
  bool Dead() {
    if (!dead_) {
      uint64_t pass = IdlePasses();
      if (pass == hangUpLookedAt_) return false;
      hangUpLookedAt_ = pass;
      if (watching_ == kOff || !FdHungUp(fd_)) return false;
      dead_ = true;
    }
    Watch(kOff);  // a dead line (a hang-up, or EIO on a write) leaves the wait
    return true;
  }

  // Takes what the kernel holds into the line's own queue, as a driver's receive queue. While
  // that queue is empty the kernel is asked at most once between idle waits: the status poll
  // and the read of one pass ask several times, and a byte that comes in between wakes the
  // next wait at once. One read a wake-up instead of a count query per question.
  void Fill() {
    if (rxLen_ == 0 && IdlePasses() != lookedAt_) Look();
  }

  [[gnu::noinline]] void Look() {
    if (Dead()) return;
    lookedAt_ = IdlePasses();
    Take(read(fd_, rx_, sizeof rx_));
  }

  // What a read of the kernel's queue gave: the line's queue anew, or the line dead.
  void Take(ssize_t n) {
    rxHead_ = 0;
    rxLen_ = n > 0 ? static_cast<size_t>(n) : 0;
    if (n < 0 && errno == EIO) dead_ = true;  // the other side has gone: nothing more comes
    // Bytes the program has seen waiting need not wake the idle wait (it would wake at once
    // on every pass while they stay unread): held, the line wakes it only by hanging up, and
    // asks for input again once they are taken. Neither change costs a system call.
    Watch(dead_ ? kOff : rxLen_ == 0 ? kForInput : kHolding);
  }

  // The idle wait's stand-in while the line is all it waits for: one blocking read, which
  // ends once a byte is there, after VTIME or with a signal, in place of a wait and a read.
  static bool WaitByReading(void* self) {
    return static_cast<TtyLine*>(self)->ReadWaiting();
  }

  bool ReadWaiting() {
    if (rxLen_ != 0 || dead_ || watching_ != kForInput || !WaitingReadArmed(waitFd_))
      return false;
    ssize_t n = read(waitFd_, rx_, sizeof rx_);
    int err = n < 0 ? errno : 0;  // before Take: leaving the wait's set may change it
    Take(n);
    if (n > 0) lookedAt_ = IdlePasses() + 1;  // the pass this wait begins has looked already
    // Bytes, a hang-up, its time up, or a signal (EINTR, or the descriptor turned to one at its
    // end): the wait is over. Anything else: the idle wait waits instead.
    return n >= 0 || err == EINTR || err == EIO;
  }

  // What the idle wait watches the line for.
  static constexpr short kOff = -1;
  static constexpr short kHolding = 0;
  static constexpr short kForInput = POLLIN;

  void Watch(short events) {
    if (events == watching_ || (events != kOff && dead_)) return;
    if (events == kOff)
      UnwatchFd(fd_);
    else
      WatchFd(fd_, events);
    watching_ = events;
  }

  void SetModemBit(int bit, bool on) {
    if (dead_) return;
    modem_(fd_, on ? TIOCMBIS : TIOCMBIC, &bit);  // no modem control: nothing to switch
  }

  // What the driver really took, so Settings() never reports a wish.
  void ReadBack() {
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) return;
    speed_t sp = cfgetospeed(&tio);
    for (const BaudSpeed& b : kSpeeds)
      if (b.speed == sp) settings_.baud = b.baud;
    switch (tio.c_cflag & CSIZE) {
      case CS5: settings_.dataBits = 5; break;
      case CS6: settings_.dataBits = 6; break;
      case CS7: settings_.dataBits = 7; break;
      default: settings_.dataBits = 8; break;
    }
    settings_.stopBits = (tio.c_cflag & CSTOPB) ? 2 : 1;
    if (!(tio.c_cflag & PARENB))
      settings_.parity = 'N';
    else if (tio.c_cflag & CMSPAR)
      settings_.parity = (tio.c_cflag & PARODD) ? 'M' : 'S';
    else
      settings_.parity = (tio.c_cflag & PARODD) ? 'O' : 'E';
  }

  // VTIME's tenth of a second, and what the kernel's tick may add to it.
  static constexpr uint64_t kWaitingReadSpanUs = 120000;

  int fd_;
  int waitFd_ = -1;  // the same tty, blocking, for the waiting read alone
  ModemControl modem_;
  std::unique_ptr<PortLock> lock_;
  bool dead_ = false;
  short watching_ = kOff;
  bool outputIdle_ = false;
  bool noModemLines_ = false;
  LineSettings settings_;
  size_t rxHead_ = 0;
  size_t rxLen_ = 0;
  uint64_t lookedAt_ = UINT64_MAX;  // the idle pass of the last empty look
  uint64_t hangUpLookedAt_ = UINT64_MAX;  // the idle pass of the last look for a hang-up
  uint64_t modemReadAt_ = UINT64_MAX;  // the idle pass of the last modem-line read
  uint8_t modemStatus_ = 0;
  uint8_t rx_[4096];
};

}  // namespace

bool TtySpeedForBaud(uint32_t baud, unsigned* speed) {
  for (const BaudSpeed& b : kSpeeds) {
    if (b.baud == baud) {
      *speed = static_cast<unsigned>(b.speed);
      return true;
    }
  }
  return false;
}

namespace {

// The process that holds a flock on the device, from the kernel's table of locks; 0 when none
// is listed (or the table cannot be read).
long FlockHolder(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    if (line.find("->") != std::string::npos) continue;  // a waiter, not the holder
    long pid = 0;
    unsigned maj = 0, min = 0;
    unsigned long ino = 0;
    char kind[16] = {};
    if (std::sscanf(line.c_str(), "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &maj, &min,
                    &ino) != 5)
      continue;
    if (std::strcmp(kind, "FLOCK") == 0 && maj == major(st.st_dev) && min == minor(st.st_dev) &&
        ino == st.st_ino)
      return pid;
  }
  return 0;
}

std::nullptr_t Failed(std::string* error, OpenFailure failure) {
  if (error) {
    *error = failure.device + ": " +
             (failure.detail.empty() ? std::string("in use elsewhere") : failure.detail);
  }
  NoteOpenFailure(std::move(failure));
  return nullptr;
}

// What an open's errno means to the user, with what the message needs to say what to do.
OpenFailure OpenError(const std::string& path, const std::string& resolved, int err) {
  OpenFailure f = MakeOpenFailure(OpenFailureKind::kOther, path, std::strerror(err));
  switch (err) {
    case ENOENT: case ENXIO: case ENODEV: case EIO: case ENOTDIR:
      f.kind = OpenFailureKind::kMissing;
      break;
    case EACCES: case EPERM: case EROFS: {
      f.kind = OpenFailureKind::kNoPermission;
      struct stat st {};
      if (stat(resolved.c_str(), &st) == 0) {
        f.mode = st.st_mode & 07777;
        if (const group* g = getgrgid(st.st_gid)) f.group = g->gr_name;
        if (const passwd* p = getpwuid(st.st_uid)) f.owner = p->pw_name;
      }
      break;
    }
    case EBUSY:
      f.kind = OpenFailureKind::kInUse;
      f.holder = FlockHolder(resolved);
      break;
    default:
      f.kind = OpenFailureKind::kOther;
      break;
  }
  return f;
}

}  // namespace

std::unique_ptr<SerialLine> OpenTtyLine(const std::string& path, std::string* error,
                                        ModemControl modem) {
  // The lock file is named for the device itself, whichever link led to it.
  char resolvedBuf[PATH_MAX];
  if (realpath(path.c_str(), resolvedBuf) == nullptr)
    return Failed(error, OpenError(path, path, errno));
  const std::string resolved = resolvedBuf;
  LockOutcome lock = TakePortLock(resolved);
  if (lock.holder != 0) {
    OpenFailure f = MakeOpenFailure(OpenFailureKind::kInUse, path,
                                    "locked by process " + std::to_string(lock.holder),
                                    lock.holder);
    f.lockFile = lock.path;
    return Failed(error, f);
  }
  if (!lock.note.empty() && TraceOn()) TraceEvent("port", lock.note);
  // O_NONBLOCK: neither the open nor any read waits for carrier or data.
  int fd = open(resolved.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failed(error, OpenError(path, resolved, errno));
  // Ours alone: the lock keeps out other programs that lock, TIOCEXCL those that do not.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return Failed(error, MakeOpenFailure(OpenFailureKind::kInUse, path, "in use elsewhere",
                                         FlockHolder(resolved)));
  }
  if (!isatty(fd)) {
    close(fd);
    return Failed(error, MakeOpenFailure(OpenFailureKind::kNotSerial, path, "not a serial line"));
  }
  // A second descriptor for waiting reads, blocking (O_NONBLOCK belongs to an open file, not
  // to the tty), opened before TIOCEXCL shuts the tty to further opens. Without it the line
  // waits in the idle wait.
  int waitFd = open(resolved.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (waitFd >= 0 && fcntl(waitFd, F_SETFL, 0) != 0) {
    close(waitFd);
    waitFd = -1;
  }
  ioctl(fd, TIOCEXCL);
  auto line = std::make_unique<TtyLine>(fd, waitFd, modem, std::move(lock.lock));
  std::string why;
  if (!line->Prepare(&why)) {
    if (error) *error = why;
    NoteOpenFailure(MakeOpenFailure(OpenFailureKind::kNotSerial, path, why));
    return nullptr;
  }
  return line;
}

}  // namespace platform
