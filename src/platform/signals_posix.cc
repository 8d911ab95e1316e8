#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/exit_chain.h"

namespace platform {
namespace {

// Every signal whose default action ends the process is one of these, or ignored: left at its
// default, it would leave the terminal raw, the unit in command mode and the lock file behind.
// The real-time signals SIGRTMIN to SIGRTMAX halt too.
constexpr int kHaltSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM,
                                SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR, SIGSTKFLT, SIGIO};
// Sent by a program they end it as the processor's own faults do.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

static_assert(std::atomic<int>::is_always_lock_free, "set by the signal handlers");
int g_pipe[2] = {-1, -1};

// The terminal for the crash and stop handlers: the modes are written before the descriptor
// is published and the descriptor is withdrawn before they change.
termios g_savedMode{};
termios g_changedMode{};
volatile sig_atomic_t g_terminalFd = -1;

// What the crash handlers found installed before them (the sanitizers' reporters, say): a
// crash is passed on to it once the terminal is back.
struct sigaction g_before[NSIG];

// The lock file that a crash removes, when it is still ours; empty for none. Written before
// it is published, withdrawn before it changes.
char g_lockPath[4096] = {};
volatile sig_atomic_t g_lockSet = 0;

// The descriptor of a line's blocking read, and the read end of a pipe whose other end is
// closed: a read there ends at once, with nothing.
volatile sig_atomic_t g_haltableReadFd = -1;
int g_atEnd = -1;

void OnSignal(int sig) {
  int saved = errno;
  RecordCaughtSignal(sig);
  // Between the program's last signal test and the start of a blocking read nothing else would
  // end that read before its time.
  if (int fd = g_haltableReadFd; fd >= 0) {
    dup2(g_atEnd, fd);
    g_haltableReadFd = -1;
  }
  if (g_pipe[1] >= 0) {
    char c = 1;
    ssize_t ignored = write(g_pipe[1], &c, 1);
    (void)ignored;
  }
  errno = saved;
}

void PutTerminalBack() {
  int fd = g_terminalFd;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &g_savedMode);
}

// The pid in the lock file's first line, read with async-signal-safe calls only.
long LockFileOwner(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32];
  ssize_t n = read(fd, text, sizeof text);
  close(fd);
  long pid = 0;
  for (ssize_t i = 0; i < n && text[i] != '\n'; ++i)
    if (text[i] >= '0' && text[i] <= '9') pid = pid * 10 + (text[i] - '0');
  return pid;
}

void RemoveOwnLockFile() {
  if (!g_lockSet) return;
  g_lockSet = 0;
  if (LockFileOwner(g_lockPath) == getpid()) unlink(g_lockPath);
}

void OnCrash(int sig, siginfo_t* info, void*) {
  PutTerminalBack();
  g_terminalFd = -1;
  RemoveOwnLockFile();
  sigaction(sig, &g_before[sig], nullptr);
  // Sent by a program (kill, raise, abort): send it again, to be taken by what was there
  // before once this handler returns. A fault from the processor simply happens again.
  if (info == nullptr || info->si_code <= 0) raise(sig);
}

bool OwnsTerminal(int fd) { return tcgetpgrp(fd) == getpgrp(); }

void OnContinue(int) {
  int saved = errno;
  int fd = g_terminalFd;
  // Continued in the background, the terminal is the shell's: set up again when brought back.
  if (fd >= 0 && OwnsTerminal(fd)) tcsetattr(fd, TCSANOW, &g_changedMode);
  errno = saved;
}

void OnStop(int) {
  int saved = errno;
  PutTerminalBack();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  struct sigaction mine {};
  sigaction(SIGTSTP, &dfl, &mine);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  raise(SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // stops here until SIGCONT
  sigprocmask(SIG_BLOCK, &stop, nullptr);    // blocked again until the handler returns
  sigaction(SIGTSTP, &mine, nullptr);
  // An orphaned process group is not stopped at all: the terminal is set up again here too.
  OnContinue(0);
  errno = saved;
}

void Install(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked ppoll() or write() returns with EINTR
  sigaction(sig, &sa, nullptr);
}

}  // namespace

namespace signal_state {
std::atomic<int> caught{0};
int wakeFd = -1;
}  // namespace signal_state

void InstallSignalHandlers() {
  if (g_pipe[0] < 0 && pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_pipe[0] = g_pipe[1] = -1;
  signal_state::wakeFd = g_pipe[0];
  if (int end[2]; g_atEnd < 0 && pipe2(end, O_CLOEXEC) == 0) {
    close(end[1]);
    g_atEnd = end[0];
  }
  for (int sig : kHaltSignals) Install(sig, OnSignal);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Install(sig, OnSignal);
  Install(SIGPIPE, SIG_IGN);  // a peer gone away is seen as a failed write
  // A file-size limit then shows as the write's own error (EFBIG), which the download and the
  // trace report as they report a full disk: it never ends the run.
  Install(SIGXFSZ, SIG_IGN);
  Install(SIGTSTP, OnStop);
  Install(SIGCONT, OnContinue);
  for (int sig : kCrashSignals) {
    struct sigaction sa {};
    sa.sa_sigaction = OnCrash;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO;
    struct sigaction before {};
    sigaction(sig, &sa, &before);
    // Installed again by a later run in the same process: keep what was there first.
    if (before.sa_sigaction != OnCrash) g_before[sig] = before;
  }
}

bool ArmWaitingRead(int fd) {
  if (fd < 0 || g_atEnd < 0 || g_haltableReadFd >= 0) return false;
  g_haltableReadFd = fd;
  return true;
}

bool WaitingReadArmed(int fd) { return fd >= 0 && g_haltableReadFd == fd; }

void DisarmWaitingRead(int fd) {
  if (fd >= 0 && g_haltableReadFd == fd) g_haltableReadFd = -1;
}

void RecordCaughtSignal(int sig) {
  int none = 0;
  signal_state::caught.compare_exchange_strong(none, sig);
}

void SetTerminalModes(int fd, const termios& saved, const termios& changed) {
  g_terminalFd = -1;
  g_savedMode = saved;
  g_changedMode = changed;
  g_terminalFd = fd;
}

void ForgetTerminalModes() { g_terminalFd = -1; }

void SetCrashLockFile(const char* path) {
  g_lockSet = 0;
  if (path == nullptr) return;
  size_t n = 0;
  for (; path[n] != '\0' && n + 1 < sizeof g_lockPath; ++n) g_lockPath[n] = path[n];
  g_lockPath[n] = '\0';
  g_lockSet = path[n] == '\0';  // a path too long to hold is left alone
}

void HaltForCaughtSignal() {
  int sig = signal_state::caught.exchange(0);
  if (sig == 0) return;
  if (g_pipe[0] >= 0) {
    char buf[16];
    while (read(g_pipe[0], buf, sizeof buf) > 0) {
    }
  }
  Halt(128 + sig);
}

}  // namespace platform
