// Test kit: the download's byte limit, so that the bench can run the rule with a small one.
#pragma once
#include <cstdint>

// Sets the most data a download takes before it stops; 0 or less puts back the unit's
// capacity (kUnitCapacityBytes). Defined with the download.
void SetDownloadByteLimitForTest(int32_t limit);
