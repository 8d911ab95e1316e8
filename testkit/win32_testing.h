// The test kit's view of the 32-bit world: modules taken out again, exports hidden, the names
// asked for, and a kernel32 that watches the program and fails the calls a test names.
#pragma once
#include <string>
#include <vector>

#include "platform/win32/kernel32.h"
#include "platform/win32/win32_modules.h"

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
