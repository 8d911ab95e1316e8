// Ctrl-C, Ctrl-Break and the console window's close end a run like a halt: Ctrl-C and Ctrl-Break
// with 130 (128 + SIGINT, as on the other systems), a close, log-off or shut-down with 129
// (128 + SIGHUP). The handler runs on a thread of its own: it only records the event and wakes
// the idle wait, which halts through the exit procedures on the program's own thread.
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "platform/exit_chain.h"
#include "platform/signals.h"
#include "platform/signals_win32.h"

namespace platform {
namespace {

HANDLE g_wake = nullptr;  // set by the handler: the idle wait wakes

constexpr int kSigInt = 2;
constexpr int kSigHup = 1;
constexpr uint32_t kCloseHaltMs = 4000;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  int sig = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? kSigInt : kSigHup;
  if (sig == kSigHup) signal_state::closeAtMs.store(GetTickCount64());
  RecordCaughtSignal(sig);
  if (g_wake) SetEvent(g_wake);
  // Windows ends the process as soon as this returns from a close: this thread stays until the
  // halt on the program's thread has run the exit procedures and ended the process itself
  // (the system gives it about five seconds).
  if (sig == kSigHup) Sleep(5000);
  return TRUE;
}

}  // namespace

namespace signal_state {
std::atomic<uint64_t> closeAtMs{0};
std::atomic<int> caught{0};
int wakeFd = -1;  // the console control event wakes the wait here
}  // namespace signal_state

void InstallSignalHandlers() {
  if (g_wake == nullptr) g_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void* SignalWakeEvent() { return g_wake; }

void RecordCaughtSignal(int sig) {
  int none = 0;
  signal_state::caught.compare_exchange_strong(none, sig);
}

void HaltForCaughtSignal() {
  int sig = signal_state::caught.exchange(0);
  if (sig == 0) return;
  // After a close, log-off or shut-down the system ends the process about 5 s after the event:
  // the halt (its drain cut first) is over within 4 s of it, so that the exit procedures all
  // run.
  if (sig == kSigHup) {
    const uint64_t at = signal_state::closeAtMs.exchange(0);
    const uint64_t since = at != 0 ? GetTickCount64() - at : 0;
    LimitHaltMs(since < kCloseHaltMs ? static_cast<uint32_t>(kCloseHaltMs - since) : 0);
  }
  Halt(128 + sig);
}

}  // namespace platform
