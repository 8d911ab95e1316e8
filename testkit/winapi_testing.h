// The test kit's view of the old Windows API's stand-ins. Of the 16-bit KERNEL: another system
// to present, the record of the last CALLPROC32W, and global memory's limit and blocks. Of the
// 32-bit world: modules taken out again, exports hidden, the names asked for, and a kernel32
// that watches the program and fails the calls a test names.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "platform/winapi/kernel32.h"
#include "platform/winapi/module_table.h"
#include "platform/winapi/win16_kernel_state.h"

namespace platform {

// True presents a 32-bit Windows (the generic thunks are there), false Windows 3.x.
void SetGenericThunksPresent(bool present);
bool GenericThunksPresent();

// What the last CALLPROC32W was asked, recorded from the last reset on.
struct CallProc32Record {
  uint32_t proc = 0;
  uint32_t mask = 0;
  uint32_t count = 0;
  int calls = 0;  // CALLPROC32W calls since the last reset
};
const CallProc32Record& LastCallProc32();
// Clears the record and starts recording (through KERNEL's hook on CALLPROC32W).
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

namespace platform {

void RemoveWin32Module(const std::string& name);
// Takes one export out of a module, as an older or cut-down system would lack it; "" for the
// name puts every hidden export back.
void HideWin32Export(const std::string& module, const std::string& name);
// Loads of a module not yet freed.
int Win32ModuleLoads(const std::string& name);
// Every name asked of ProcAddress32, in order (tests of the name retries).
const std::vector<std::string>& ProcLookups();
void ClearProcLookups();

}  // namespace platform

namespace platform::win32 {

// Registers, in place of the system's kernel32, a module with the same exports that records
// what the program sets on each handle and fails the calls named by FailKernel32Call. Register
// it before the program declares its functions; registering it again heals every call and
// forgets the handles.
void InstallWatchedKernel32();

// Makes the named export fail at once, as a broken driver would: it returns FALSE with
// ERROR_GEN_FAILURE and writes 0xFF over each output it has (so a caller that trusts an output
// of a failed call shows). "" heals them all.
void FailKernel32Call(const std::string& name);

// The named export fails for the guard's lifetime.
class ScopedKernel32Failure {
 public:
  explicit ScopedKernel32Failure(const std::string& name) { FailKernel32Call(name); }
  ~ScopedKernel32Failure() { FailKernel32Call(""); }
  ScopedKernel32Failure(const ScopedKernel32Failure&) = delete;
  ScopedKernel32Failure& operator=(const ScopedKernel32Failure&) = delete;
};

// Communications handles the program opened and has not closed.
int OpenCommHandles();

// What the program set on the handle that has the device open: the DCB's flag word, the queue
// sizes SetupComm asked for (0 before it was called) and the timeouts.
struct CommFileSettings {
  uint32_t flags = 0;
  uint32_t inQueue = 0;
  uint32_t outQueue = 0;
  COMMTIMEOUTS timeouts{};
};
// False when no handle has the device open.
bool CommFileSettingsOf(const std::string& device, CommFileSettings* out);

}  // namespace platform::win32
