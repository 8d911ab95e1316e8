// Call32: the program's bridge to 32-bit functions over KERNEL's generic thunks.
//
// A function is declared once by name, module and argument template ("p" a pointer, "i" a plain
// value, "w" a window handle; at most 32 letters) and then called by the identifier the
// declaration gave. Without the thunks (Windows 3.x) every declaration fails.
#pragma once
#include <cstdint>
#include <initializer_list>

// 1 once the thunks and GetLastError have all been found.
extern uint16_t Call32Ready;
// True once any declaration has failed; later successes leave it set.
extern bool Call32Failed;

// The start-up routine: entry points null, nothing declared, Call32Release in the exit chain.
// Run again (a fresh program in the same process), it first releases what is held.
void Call32Init();

// The identifier: 0, 1, 2... in the order of successful declarations, or -(n + 1) for a
// template of n letters when the declaration fails.
int32_t Call32Declare(const char* name, const char* module, const char* argTemplate);

// Calls a declared function with its arguments in parameter order (machine words: a "p"
// argument is the address of the caller's variable, 0 for none) and gives its 32-bit result.
// A failed identifier, one never given out, or an argument count that differs from the
// template's asks "Error calling 32 bit function, continue?": No halts with code 1, Yes calls
// nothing and gives 0.
int32_t Call32Invoke(int32_t identifier, std::initializer_list<uintptr_t> arguments);

// The address of a variable as a "p" argument.
inline uintptr_t Call32Ptr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The exit procedure: frees every declaration's module load and the declaration table.
void Call32Release();
