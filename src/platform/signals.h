// Signals that would end the program end a run like a halt, with exit status 128 + the signal:
// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
// SIGPWR, SIGSTKFLT, SIGIO and SIGRTMIN to SIGRTMAX. The handler only records the signal and
// wakes the idle wait; the program halts through its exit procedures at the next signal test,
// so cleanup never runs inside a handler. Every loop that reads the line tests on each pass,
// and the test is a load of a flag.
//
// SIGPIPE is ignored: a write to a peer that has gone fails like any other. SIGXFSZ is ignored:
// a file-size limit fails the write with EFBIG, which is reported as any write error. A crash
// (SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTRAP, SIGSYS) puts the terminal back and
// removes the port's lock file with async-signal-safe calls and dies by the same signal.
// SIGTSTP from another program puts the terminal back before the stop; SIGCONT sets it up
// again while the program has the terminal.
#pragma once
#include <atomic>

struct termios;

namespace platform {

namespace signal_state {
// The signal caught and not yet taken, 0 for none; and the read end of the pipe that a caught
// signal writes to, -1 before installation (and where there is none).
extern std::atomic<int> caught;
extern int wakeFd;
}  // namespace signal_state

void InstallSignalHandlers();
inline int SignalWakeFd() { return signal_state::wakeFd; }
// Halts with 128 + the caught signal, if one is still there.
void HaltForCaughtSignal();
// Halts with 128 + the signal when one has been caught. Called on every idle pass and on
// every pass of a loop that reads the line.
inline void CheckSignals() {
  if (signal_state::caught.load(std::memory_order_relaxed) != 0) HaltForCaughtSignal();
}
// Records a caught signal for the next signal test, unless one is already waiting there: the
// handlers call it.
void RecordCaughtSignal(int sig);

// A line that waits for its input in a blocking read (POSIX) hands that read's descriptor
// here. A halting signal then puts a descriptor at its end in its place, so that a read about
// to start when the signal comes ends at once instead of waiting out its time (one already
// waiting ends with EINTR). False when another is armed or the handlers are not installed: the
// line then waits in the idle wait as any other.
bool ArmWaitingRead(int fd);
// No signal has turned the descriptor since it was armed.
bool WaitingReadArmed(int fd);
void DisarmWaitingRead(int fd);

// The terminal that a crash or a stop puts back into `saved`, and that a continue sets to
// `changed` again. Both are copied, so that a handler reads nothing the program is changing.
void SetTerminalModes(int fd, const termios& saved, const termios& changed);
// The terminal is back as it was: handlers leave it alone from now on.
void ForgetTerminalModes();

// The port's lock file, which a crash removes while it names this process; nullptr when there
// is none any more. The path is copied.
void SetCrashLockFile(const char* path);

}  // namespace platform
