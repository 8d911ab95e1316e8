// The 32-bit world behind the generic thunks: a registry of 32-bit modules and their exports.
//
// Module handles and procedure addresses are 32-bit values, as a 32-bit Windows gives them; a
// procedure address stands for one export and is resolved only by CALLPROC32W. An export takes
// its arguments as a block of machine words (a pointer argument is the address itself).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

// An export's code. The system's own exports are plain functions and are called straight
// through their pointer, since the serial back-end makes several calls a byte; anything else
// callable (a test's recording module, a wrapper) is held and called as a std::function.
class Win32Proc {
 public:
  using Plain = uint32_t (*)(const uintptr_t* args);

  Win32Proc() = default;
  Win32Proc(Plain plain) : plain_(plain) {}
  template <typename F>
    requires(!std::is_same_v<std::decay_t<F>, Win32Proc> &&
             std::is_invocable_r_v<uint32_t, F&, const uintptr_t*>)
  Win32Proc(F f) {
    if constexpr (std::is_convertible_v<F, Plain>)
      plain_ = f;  // a lambda that captures nothing is a plain function too
    else
      held_ = std::move(f);
  }

  uint32_t operator()(const uintptr_t* args) const { return plain_ ? plain_(args) : held_(args); }
  explicit operator bool() const { return plain_ != nullptr || static_cast<bool>(held_); }

 private:
  Plain plain_ = nullptr;
  std::function<uint32_t(const uintptr_t*)> held_;
};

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

// Registers a module, or replaces the exports of one of the same name (its handle stays). The
// system's kernel32 and user32 are registered so at the first use of the registry.
void AddWin32Module(const std::string& name, std::vector<Win32Export> exports);

// The 32-bit world's last-error value, as GetLastError gives it.
void SetLastError32(uint32_t code);
uint32_t LastError32();

// Every call through the thunks resolves its address, several a byte received: the last
// resolution of each address is kept, by the address's slot, for as long as the registry is
// unchanged.
namespace win32_resolved {
struct Slot {
  uint32_t proc = 0;
  uint64_t generation = 0;  // the registry's is never 0: an unused slot never matches
  const Win32Export* fn = nullptr;
};
constexpr uint32_t kSlots = 64;  // a power of two: the slot is a mask away
extern Slot slots[kSlots];
// Changes whenever what an address stands for may have changed: a module added or taken away,
// loaded or freed, an export hidden. Resolved addresses hold for one value.
extern uint64_t generation;
// By the export's place in its module (exports lie 16 bytes apart): kernel32's serial
// functions each have a slot of their own.
inline uint32_t SlotOf(uint32_t proc) { return (proc >> 4) & (kSlots - 1); }
// The registry's walk, and the slot filled.
const Win32Export* ResolveInto(Slot& slot, uint32_t proc);
}  // namespace win32_resolved

namespace win32_resolved {
// The slot that holds this address's resolution, still valid; nullptr when there is none.
inline const Slot* Kept(uint32_t proc) {
  const Slot& s = slots[SlotOf(proc)];
  return s.proc == proc && s.generation == generation ? &s : nullptr;
}
}  // namespace win32_resolved

}  // namespace platform
