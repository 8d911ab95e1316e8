#include "platform/terminal/terminal_console.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/exit_chain.h"
#include "platform/terminal/esc_pause.h"
#include "platform/signals.h"
#include "platform/time/time_source.h"
#include "platform/time/wait_registry.h"

namespace platform {
namespace {

// How long the text written on the way out of a halt waits for a console that is not read.
constexpr int kLastTextWaitMs = 1000;

// How often a key read in the background looks whether the program has been brought back.
constexpr uint32_t kBackgroundLookMs = 100;

// Keys decoded and not yet taken; stdin is read no further ahead than this.
constexpr size_t kReadAhead = 64;

// stdin is watched only while a key read waits. Watched at all times, unread keys (or a
// pipe at its end) would wake every other wait of the program at once, and its polling loops
// would spin; those loops test for keys themselves on each pass.
class WatchWhileWaiting {
 public:
  explicit WatchWhileWaiting(int fd) : fd_(fd) { WatchFd(fd_, POLLIN); }
  ~WatchWhileWaiting() { UnwatchFd(fd_); }

 private:
  int fd_;
};

// The descriptor may be shared with the shell and other programs, so it is made non-blocking
// only for the moment of one write.
ssize_t WriteWithoutWaiting(int fd, const char* data, size_t size) {
  int flags = fcntl(fd, F_GETFL);
  bool toggle = flags >= 0 && !(flags & O_NONBLOCK);
  if (toggle) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  ssize_t n = write(fd, data, size);
  int err = errno;
  if (toggle) fcntl(fd, F_SETFL, flags);
  errno = err;
  return n;
}

}  // namespace

struct TerminalConsole::SavedMode {
  termios mode;
};

TerminalConsole::TerminalConsole(int inFd, int outFd)
    : inFd_(inFd), outFd_(outFd), plain_(!isatty(outFd)) {}

TerminalConsole::~TerminalConsole() { Restore(); }

bool TerminalConsole::InForeground() const {
  pid_t group = tcgetpgrp(inFd_);
  // Not our controlling terminal (or none): no job control applies to it.
  if (group < 0) return true;
  return group == getpgrp();
}

void TerminalConsole::Start() {
  wantsRaw_ = isatty(inFd_);
  FollowForeground();
}

void TerminalConsole::FollowForeground() {
  if (!wantsRaw_) return;
  bool foreground = InForeground();
  if (foreground && !saved_) {
    SetUp();
  } else if (!foreground && saved_) {
    // The terminal is another job's now, and the shell has put its own modes back: let go.
    ForgetTerminalModes();
    saved_.reset();
  }
}

void TerminalConsole::SetUp() {
  auto saved = std::make_unique<SavedMode>();
  if (tcgetattr(inFd_, &saved->mode) != 0) return;
  termios raw = saved->mode;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  raw.c_lflag |= ISIG;  // Ctrl-C stays SIGINT: the program halts through its exit procedures
  // Ctrl-Z and Ctrl-\ would stop or kill the program with the terminal left raw.
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW: keys typed ahead of the program are kept.
  if (tcsetattr(inFd_, TCSANOW, &raw) != 0) return;
  // A crash or a stop sent by another program puts the terminal back without us.
  SetTerminalModes(inFd_, saved->mode, raw);
  saved_ = std::move(saved);
}

void TerminalConsole::Restore() {
  EndOpenRow();
  Flush();
  if (!saved_) return;
  ForgetTerminalModes();
  // In the background the modes are the foreground job's: not ours to set.
  if (InForeground()) tcsetattr(inFd_, TCSANOW, &saved_->mode);
  saved_.reset();
}

void TerminalConsole::Flush() {
  if (outFd_ == 1) std::fflush(stdout);  // anything printed through stdio goes first
  size_t done = 0;
  while (!outputBroken_ && done < pending_.size()) {
    ssize_t n = WriteWithoutWaiting(outFd_, pending_.data() + done, pending_.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // A console nobody reads (a pager left alone, a stalled session): wait where a signal
      // still halts the run. On the way out after a halt the last text waits a second at most.
      if (!WaitFdReady(outFd_, POLLOUT, Halting() ? kLastTextWaitMs : -1)) outputBroken_ = true;
    } else {
      // The console has gone (a pipe whose reader has left, a hung-up terminal, a full
      // disk): the run stops at once.
      const int err = n < 0 ? errno : ENOSPC;
      outputBroken_ = true;
      pending_.clear();
      HaltForFailedConsoleWrite(outFd_, std::strerror(err));
    }
  }
  pending_.clear();
}


void TerminalConsole::EndInput() {
  ended_ = true;
  decoder_.EndOfInput();
}

void TerminalConsole::ReadInput() {
  uint64_t now = Time().NowUs();
  FollowForeground();
  // A read from the background would stop the program (SIGTTIN): the keys wait for "fg".
  bool mayRead = !wantsRaw_ || saved_ != nullptr || InForeground();
  while (mayRead && !ended_ && decoder_.Queued() < kReadAhead) {
    pollfd p{inFd_, POLLIN, 0};
    int r = poll(&p, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (p.revents & POLLNVAL) {
      EndInput();
      break;
    }
    char buf[kReadAhead];
    ssize_t n = read(inFd_, buf, sizeof buf);
    if (n > 0) {
      decoder_.Feed(now, std::string_view(buf, static_cast<size_t>(n)));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      EndInput();  // end of file, or a terminal that has hung up (EIO)
    } else {
      break;
    }
  }
  decoder_.Settle(now);
}

bool TerminalConsole::KeyPressed() {
  ReadInput();
  if (!decoder_.HasKey() && decoder_.Pending()) {
    WatchWhileWaiting watch(inFd_);
    WaitOutEscPause(decoder_, [this] { ReadInput(); });
  }
  return decoder_.HasKey();
}

uint8_t TerminalConsole::ReadKey() {
  Flush();
  while (true) {
    ReadInput();
    if (decoder_.HasKey()) return decoder_.TakeKey();
    if (ended_) return 27;
    if (wantsRaw_ && !saved_ && !InForeground()) {
      // Nothing to watch until the program is brought to the foreground: look again shortly.
      CheckSignals();
      IdleUntilMs(GetTickCount() + kBackgroundLookMs);
      CheckSignals();
      continue;
    }
    WatchWhileWaiting watch(inFd_);
    if (decoder_.Pending())
      WaitOutEscPause(decoder_, [this] { ReadInput(); });
    else
      IdleWait();
  }
}

bool TerminalConsole::InputEnded() {
  ReadInput();
  return ended_ && !decoder_.HasKey() && !decoder_.Pending();
}

}  // namespace platform
