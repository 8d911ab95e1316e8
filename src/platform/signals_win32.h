// Windows only: the event that a console control event sets, for the idle wait to wait on.
#pragma once

namespace platform {

void* SignalWakeEvent();  // a HANDLE; null before InstallSignalHandlers

}  // namespace platform
