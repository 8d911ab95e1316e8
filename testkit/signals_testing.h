// The test kit's way into the halt path: a signal recorded as if it had been caught.
#pragma once
#include "platform/signals.h"

namespace platform {

inline void RaiseSignalForTest(int sig) { RecordCaughtSignal(sig); }

}  // namespace platform
