// The state behind KERNEL's functions (win16_kernel.h), in one place: the module keeps it here,
// and the test kit (testkit/winapi_testing.h) looks at it and presents another system with it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

namespace platform {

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

// What CALLPROC32W does: calls the export the address stands for with the argument block.
uint32_t CallProc32Export(const uintptr_t* args, uint32_t proc, uint32_t count);
// When set, every CALLPROC32W goes here instead: the test kit records the call and then makes
// it through CallProc32Export. vtset never sets it.
extern uint32_t (*callProc32Hook)(const uintptr_t* args, uint32_t proc, uint32_t mask,
                                  uint32_t count);

}  // namespace platform
