// The pieces of the 16-bit KERNEL that the call bridge uses: its module functions over a small
// registry of 16-bit modules, the generic-thunk entry points into the 32-bit world, moveable
// global memory and lstrlen.
//
// A 32-bit module handle or procedure address is a 32-bit value of the 32-bit world
// (module_table.h). The generic thunks' far pointers are machine words on this host, and their
// far-to-flat conversion is the identity.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// A procedure address as GetProcAddress gives it; cast to the entry point's own type.
using FarProc = void (*)();

// LoadLibrary: the module's instance handle, or a value below 32 (2: no such module).
uint16_t LoadLibrary(const char* name);
// The named export of a loaded module, nullptr when it has none. Names are not case-sensitive.
FarProc GetProcAddress(uint16_t module, const char* name);
void FreeLibrary(uint16_t module);

// The generic thunks' own types, as KERNEL exports them.
// A 32-bit module handle, 0 when it cannot be loaded; hFile and flags must be 0.
using LoadLibraryEx32WProc = uint32_t (*)(const char* name, uint32_t hFile, uint32_t flags);
// A 32-bit procedure address, 0 when the module has no such export (names are case-sensitive).
using GetProcAddress32WProc = uint32_t (*)(uint32_t module, const char* name);
using FreeLibrary32WProc = uint32_t (*)(uint32_t module);
// Calls the 32-bit procedure with count arguments; each argument marked in the mask (bit 0 the
// last one) is a far pointer and reaches the procedure as its flat address, which on this host
// is the same value: the block is only read. The result is the procedure's. A procedure whose
// parameter count differs from count is not called (result 0).
using CallProc32WProc = uint32_t (*)(const uintptr_t* args, uint32_t proc, uint32_t mask,
                                     uint32_t count);

// Global memory. Handles are 16-bit, 0 on failure.
constexpr uint16_t GMEM_MOVEABLE = 0x0002;
constexpr uint16_t GMEM_ZEROINIT = 0x0040;
uint16_t GlobalAlloc(uint16_t flags, uint32_t bytes);
// May move the block: the new handle (possibly the same), 0 on failure with the block as it was.
uint16_t GlobalReAlloc(uint16_t mem, uint32_t bytes, uint16_t flags);
void* GlobalLock(uint16_t mem);  // nullptr for a bad handle
bool GlobalUnlock(uint16_t mem);  // true while the block stays locked
uint16_t GlobalFree(uint16_t mem);  // 0 when freed, the handle when it could not be
int16_t lstrlen(const char* s);  // 0 for nullptr

}  // namespace platform
