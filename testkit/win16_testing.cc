/*
 * Reads and writes the shared 16-bit kernel state directly; LastCallProc32 returns the live
 * record, so a reset also clears what an earlier reference shows.
 */
#include "testkit/win16_testing.h"

namespace platform {

void SetGenericThunksPresent(bool present) { Kernel16State().thunksPresent = present; }
bool GenericThunksPresent() { return Kernel16State().thunksPresent; }

const CallProc32Record& LastCallProc32() { return lastCallProc32; }
void ResetCallProc32Record() { lastCallProc32 = {}; }

void SetGlobalMemoryLimit(size_t bytes) { Kernel16State().limit = bytes; }
size_t GlobalBlocksInUse() { return Kernel16State().blocks.size(); }

}  // namespace platform
