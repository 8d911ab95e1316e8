// Windows only: the event that a console control event sets, for the idle wait to wait on.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

namespace signal_state {
// When the last close, log-off or shut-down came (GetTickCount64), 0 for none: the system
// counts its five seconds from there, not from when the program's thread takes the event.
extern std::atomic<uint64_t> closeAtMs;
}  // namespace signal_state

void* SignalWakeEvent();  // a HANDLE; null before InstallSignalHandlers

}  // namespace platform
