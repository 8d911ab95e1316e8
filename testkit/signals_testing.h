// The test kit's way into the halt path: a signal recorded as if it had been caught.
#pragma once
#include "platform/signal_state.h"

namespace platform {

inline void RaiseSignalForTest(int sig) { signal_state::caught = sig; }

}  // namespace platform
