#pragma once
#include "platform/time/time_source.h"

namespace platform {

// The monotonic clock, waiting on the watched descriptors and the signal pipe.
TimeSource& RealTime();

// Its two calls without the virtual hop: the counters read the clock on every pass of a read
// loop, and every empty pass waits.
uint64_t RealNowUs();
void RealWaitUntil(uint64_t deadlineUs);

}  // namespace platform
