// The system's own kernel32, where there is one. On Windows the module the program loads as
// kernel32 passes every call to it, except for the handles it opened itself on a name that
// only this program serves (rfc2217://, or a line the bench has put in place). Elsewhere there
// is no system kernel32 and every call is served here.
#pragma once
#include <cstdint>
#include <string>

namespace platform::win32 {

// False where there is no system kernel32: the module's exports are then its own functions,
// decided once when the module is made.
bool SystemKernel32Present();
// True when CreateFileA of this device goes to the system.
bool SystemOpens(const std::string& device);
// True for a handle the system gave out and that is still open.
bool IsSystemHandle(uint32_t handle);
// Calls the system's export of that name over the argument block; its result as 32 bits,
// its error as the 32-bit world's last error.
uint32_t CallSystem(const std::string& name, const uintptr_t* args);

}  // namespace platform::win32
