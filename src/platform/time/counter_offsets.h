// The clock's state that the test kit (testkit/time_testing.h) sets. The starting values of
// GetTickCount and SystemTicks: 0 in a run; the kit sets them to put a wrap inside a wait.
#pragma once
#include <cstdint>

namespace platform::counter_offsets {
extern uint32_t ms;
extern uint32_t ticks;
}  // namespace platform::counter_offsets

namespace platform {
class TimeSource;
}  // namespace platform

// The time source in use, nullptr for the real one, and whether the clock's reading of this
// idle pass is held: the test kit installs its virtual time here and drops the reading.
namespace platform::time_state {
extern TimeSource* source;
extern bool passNowKnown;
}  // namespace platform::time_state
