// The 32-bit world behind the generic thunks: a registry of 32-bit modules and their exports.
//
// Module handles and procedure addresses are 32-bit values, as a 32-bit Windows gives them; a
// procedure address stands for one export and is resolved only by CALLPROC32W. An export takes
// its arguments as a block of machine words (a pointer argument is the address itself).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

using Win32Proc = std::function<uint32_t(const uintptr_t* args)>;

struct Win32Export {
  std::string name;
  uint32_t argCount;
  Win32Proc proc;
};

// Loads a module by name (not case-sensitive, ".dll" optional): its handle, 0 when there is no
// such module. Every load is counted and needs its own free.
uint32_t LoadModule32(const std::string& name);
bool FreeModule32(uint32_t module);
// The address of an export by its exact name, 0 when the module has none.
uint32_t ProcAddress32(uint32_t module, const std::string& name);
// The export an address stands for, nullptr for an address nothing was given out for.
const Win32Export* ExportAt(uint32_t proc);

// Registers a module, or replaces the exports of one of the same name (its handle stays). The
// system's kernel32 and user32 are registered so at the first use of the registry.
void AddWin32Module(const std::string& name, std::vector<Win32Export> exports);

// The 32-bit world's last-error value, as GetLastError gives it.
void SetLastError32(uint32_t code);
uint32_t LastError32();

}  // namespace platform
