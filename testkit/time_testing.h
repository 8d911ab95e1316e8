// The test kit's hold on the tick counters: starting values that put a wrap inside a wait.
#pragma once
#include <cstdint>

#include "platform/time/counter_offsets.h"

namespace platform {

// Installs a time source for the rest of the run (the bench); nullptr puts the real one back.
inline void SetTimeSource(TimeSource* source) {
  time_state::source = source;
  time_state::passNowKnown = false;
}

inline void SetCounterOffsets(uint32_t msOffset, uint32_t tickOffset) {
  counter_offsets::ms = msOffset;
  counter_offsets::ticks = tickOffset;
}

}  // namespace platform
