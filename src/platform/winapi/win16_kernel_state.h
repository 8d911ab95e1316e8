// The state behind KERNEL's functions (win16_kernel.h), in one place: the module keeps it here,
// and the test kit (testkit/winapi_testing.h) looks at it and presents another system with it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

namespace platform {

// What the last CALLPROC32W was asked.
struct CallProc32Record {
  uint32_t proc = 0;
  uint32_t mask = 0;
  uint32_t count = 0;
  int calls = 0;  // CALLPROC32W calls since the last reset
};

// One block of global memory.
struct GlobalBlock {
  std::unique_ptr<uint8_t[]> bytes;
  uint32_t size = 0;
  int locks = 0;
};

struct Kernel16 {
  // Whether KERNEL offers the generic thunks: true, a 32-bit Windows; false, Windows 3.x.
  bool thunksPresent = true;
  int kernelLoads = 0;
  std::map<uint16_t, GlobalBlock> blocks;
  uint16_t nextHandle = 0x0106;
  // Room that global memory may hand out in all; SIZE_MAX for no limit.
  size_t limit = SIZE_MAX;
};

Kernel16& Kernel16State();

// What the last CALLPROC32W was asked. A variable of its own, not in Kernel16: every call
// through the thunks writes it, several a byte received.
extern CallProc32Record lastCallProc32;

}  // namespace platform
