// The test kit's hold on the tick counters: starting values that put a wrap inside a wait.
#pragma once
#include <cstdint>

#include "platform/time/counter_offsets.h"

namespace platform {

inline void SetCounterOffsets(uint32_t msOffset, uint32_t tickOffset) {
  counter_offsets::ms = msOffset;
  counter_offsets::ticks = tickOffset;
}

}  // namespace platform
