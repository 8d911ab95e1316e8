// The G action: every stored block of the unit appended to the download file.
#pragma once
#include <cstdint>

// The unit's count of stored bytes has 24 bits: a unit that hands out more than this is not
// a unit's data, and the download stops rather than fill the disk.
constexpr int32_t kUnitCapacityBytes = 16'777'215;

// The most data a download takes before it stops: the unit's capacity; the test kit
// (testkit/download_testing.h) sets a smaller one.
namespace download_limit {
extern int32_t bytes;
}  // namespace download_limit

void DownloadData();
