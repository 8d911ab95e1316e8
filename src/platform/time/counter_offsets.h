// The starting values of GetTickCount and SystemTicks: 0 in a run; the test kit
// (testkit/time_testing.h) sets them to put a wrap inside a wait.
#pragma once
#include <cstdint>

namespace platform::counter_offsets {
extern uint32_t ms;
extern uint32_t ticks;
}  // namespace platform::counter_offsets
