// SIGINT, SIGTERM and SIGHUP end a run like a halt, with exit status 128 + the signal.
// The handler only records the signal and wakes the idle wait; the wait then halts the
// program through its exit procedures, so cleanup never runs inside a handler.
#pragma once

namespace platform {

void InstallSignalHandlers();
// The read end of the pipe that a caught signal writes to, or -1 before installation.
int SignalWakeFd();
// Halts with 128 + the signal when one has been caught. Called on every idle pass.
void CheckSignals();
// The signal caught and not yet acted on, or 0 (for tests).
int PendingSignal();
// Records a signal as if it had been caught (for tests of the halt path).
void RaiseSignalForTest(int sig);

}  // namespace platform
