// The test kit's view of the 16-bit KERNEL stand-in: another system to present, the record of
// the last CALLPROC32W, and global memory's limit and blocks.
#pragma once
#include <cstddef>

#include "platform/win16/win16_kernel_state.h"

namespace platform {

// True presents a 32-bit Windows (the generic thunks are there), false Windows 3.x.
void SetGenericThunksPresent(bool present);
bool GenericThunksPresent();

// What the last CALLPROC32W was asked.
const CallProc32Record& LastCallProc32();
void ResetCallProc32Record();

// Room that global memory may hand out in all, for tests of a table that cannot grow;
// SIZE_MAX for no limit.
void SetGlobalMemoryLimit(size_t bytes);
size_t GlobalBlocksInUse();

// Presents Windows 3.x (or a 32-bit Windows) for the guard's lifetime, then a 32-bit Windows.
class ScopedGenericThunks {
 public:
  explicit ScopedGenericThunks(bool present) { SetGenericThunksPresent(present); }
  ~ScopedGenericThunks() { SetGenericThunksPresent(true); }
  ScopedGenericThunks(const ScopedGenericThunks&) = delete;
  ScopedGenericThunks& operator=(const ScopedGenericThunks&) = delete;
};

// Limits global memory for the guard's lifetime.
class ScopedGlobalMemoryLimit {
 public:
  explicit ScopedGlobalMemoryLimit(size_t bytes) { SetGlobalMemoryLimit(bytes); }
  ~ScopedGlobalMemoryLimit() { SetGlobalMemoryLimit(SIZE_MAX); }
  ScopedGlobalMemoryLimit(const ScopedGlobalMemoryLimit&) = delete;
  ScopedGlobalMemoryLimit& operator=(const ScopedGlobalMemoryLimit&) = delete;
};

}  // namespace platform
