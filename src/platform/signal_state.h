// The signal caught and not yet acted on, 0 while none is: set by the handler, acted on by the
// next signal test (signals.h), and set by the test kit (testkit/signals_testing.h).
#pragma once
#include <csignal>

namespace platform::signal_state {
extern volatile sig_atomic_t caught;
}  // namespace platform::signal_state
