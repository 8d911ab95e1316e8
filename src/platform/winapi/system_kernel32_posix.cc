/*
 * Answers each query with false, so no device or handle counts as the system's here.
 */
#include "platform/winapi/system_kernel32.h"

namespace platform::win32 {

bool SystemKernel32Present() { return false; }
bool SystemOpens(const std::string&) { return false; }
bool IsSystemHandle(uint32_t) { return false; }
uint32_t CallSystem(const std::string&, const uintptr_t*) { return 0; }

}  // namespace platform::win32
