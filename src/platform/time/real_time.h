#pragma once
#include "platform/time/time_source.h"

namespace platform {

// The monotonic clock, waiting on the watched descriptors and the signal pipe.
TimeSource& RealTime();

}  // namespace platform
