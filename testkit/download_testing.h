// Test kit: the download's byte limit, so that the bench can run the rule with a small one.
#pragma once
#include <cstdint>

#include "device/download.h"

// Sets the most data a download takes before it stops; 0 or less puts back the unit's
// capacity (kUnitCapacityBytes).
inline void SetDownloadByteLimitForTest(int32_t limit) {
  download_limit::bytes = limit > 0 ? limit : kUnitCapacityBytes;
}
