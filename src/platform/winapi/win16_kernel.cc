#include "platform/winapi/win16_kernel.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/winapi/win16_kernel_state.h"
#include "platform/winapi/module_table.h"

namespace platform {
namespace {

bool SameName(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char ca = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 32) : *a;
    char cb = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 32) : *b;
    if (ca != cb) return false;
  }
  return *a == *b;
}

// The generic thunks.
uint32_t LoadLibraryEx32W(const char* name, uint32_t hFile, uint32_t flags) {
  if (name == nullptr || hFile != 0 || flags != 0) return 0;
  return LoadModule32(name);
}

uint32_t GetProcAddress32W(uint32_t module, const char* name) {
  if (name == nullptr) return 0;
  return ProcAddress32(module, name);
}

uint32_t FreeLibrary32W(uint32_t module) { return FreeModule32(module) ? 1 : 0; }

// Every call is made from its address's slot of kept resolutions. An address that stands for
// nothing (never given out, or its module freed) calls nothing, and a wrong count would
// unbalance the 32-bit stack: such a call goes nowhere.
inline uint32_t CallFromSlot(const win32_resolved::Slot& slot, const uintptr_t* args,
                             uint32_t count) {
  const Win32Export* fn = slot.fn;
  if (fn == nullptr || fn->argCount != count || count > 32) return 0;
  return fn->proc(args);
}

// The slot filled anew first. Out of line: inside CallExport the resolution's call would cost
// every call a frame (about 20 instructions a byte received, by callgrind).
[[gnu::noinline]] uint32_t ResolveAndCall(const uintptr_t* args, uint32_t proc, uint32_t count) {
  win32_resolved::Slot& slot = win32_resolved::slots[win32_resolved::SlotOf(proc)];
  win32_resolved::ResolveInto(slot, proc);
  return CallFromSlot(slot, args, count);
}

inline uint32_t CallExport(const uintptr_t* args, uint32_t proc, uint32_t count) {
  const win32_resolved::Slot* kept = win32_resolved::Kept(proc);
  return kept != nullptr ? CallFromSlot(*kept, args, count) : ResolveAndCall(args, proc, count);
}

// The pointers the mask marks need no conversion: a far pointer here is the flat address of
// the same byte.
uint32_t CallProc32W(const uintptr_t* args, uint32_t proc, uint32_t mask, uint32_t count) {
  return callProc32Hook != nullptr ? callProc32Hook(args, proc, mask, count)
                                   : CallExport(args, proc, count);
}

struct Export16 {
  const char* name;
  FarProc proc;
};

const Export16 kKernelExports[] = {
    {"LOADLIBRARYEX32W", reinterpret_cast<FarProc>(&LoadLibraryEx32W)},
    {"GETPROCADDRESS32W", reinterpret_cast<FarProc>(&GetProcAddress32W)},
    {"FREELIBRARY32W", reinterpret_cast<FarProc>(&FreeLibrary32W)},
    {"CALLPROC32W", reinterpret_cast<FarProc>(&CallProc32W)},
};

// The one 16-bit module the program loads by name; its instance handle.
constexpr uint16_t kKernelInstance = 0x0117;

size_t BytesInUse() {
  size_t total = 0;
  for (const auto& [h, b] : Kernel16State().blocks) total += b.size;
  return total;
}

uint16_t NewHandle() {
  uint16_t& next = Kernel16State().nextHandle;
  do {
    next = static_cast<uint16_t>(next + 8);
    if (next < 0x0100) next = 0x0106;
  } while (Kernel16State().blocks.count(next) != 0);
  return next;
}

}  // namespace

uint32_t (*callProc32Hook)(const uintptr_t* args, uint32_t proc, uint32_t mask,
                          uint32_t count) = nullptr;

uint32_t CallProc32Export(const uintptr_t* args, uint32_t proc, uint32_t count) {
  return CallExport(args, proc, count);
}

Kernel16& Kernel16State() {
  static Kernel16 state;
  return state;
}

uint16_t LoadLibrary(const char* name) {
  if (name == nullptr || !SameName(name, "KERNEL")) return 2;
  ++Kernel16State().kernelLoads;
  return kKernelInstance;
}

FarProc GetProcAddress(uint16_t module, const char* name) {
  if (module != kKernelInstance || Kernel16State().kernelLoads == 0 || name == nullptr)
    return nullptr;
  for (const Export16& e : kKernelExports) {
    if (!Kernel16State().thunksPresent) continue;  // Windows 3.x: KERNEL has no generic thunks
    if (SameName(name, e.name)) return e.proc;
  }
  return nullptr;
}

void FreeLibrary(uint16_t module) {
  if (module == kKernelInstance && Kernel16State().kernelLoads > 0) --Kernel16State().kernelLoads;
}

uint16_t GlobalAlloc(uint16_t flags, uint32_t bytes) {
  size_t limit = Kernel16State().limit;
  if (bytes == 0 || bytes > limit || BytesInUse() > limit - bytes) return 0;
  GlobalBlock b;
  b.bytes = std::make_unique<uint8_t[]>(bytes);  // zeroed, GMEM_ZEROINIT or not
  b.size = bytes;
  (void)flags;
  uint16_t h = NewHandle();
  Kernel16State().blocks[h] = std::move(b);
  return h;
}

uint16_t GlobalReAlloc(uint16_t mem, uint32_t bytes, uint16_t flags) {
  auto it = Kernel16State().blocks.find(mem);
  if (it == Kernel16State().blocks.end() || bytes == 0) return 0;
  GlobalBlock& b = it->second;
  // A locked block cannot move, and a block that may not move cannot grow here.
  if (b.locks > 0 || !(flags & GMEM_MOVEABLE)) return 0;
  size_t others = BytesInUse() - b.size;
  if (bytes > Kernel16State().limit || others > Kernel16State().limit - bytes) return 0;
  // Always moves, so that a stale address of the old block cannot go unnoticed.
  auto moved = std::make_unique<uint8_t[]>(bytes);
  std::memcpy(moved.get(), b.bytes.get(), b.size < bytes ? b.size : bytes);
  b.bytes = std::move(moved);
  b.size = bytes;
  return mem;
}

void* GlobalLock(uint16_t mem) {
  auto it = Kernel16State().blocks.find(mem);
  if (it == Kernel16State().blocks.end()) return nullptr;
  ++it->second.locks;
  return it->second.bytes.get();
}

bool GlobalUnlock(uint16_t mem) {
  auto it = Kernel16State().blocks.find(mem);
  if (it == Kernel16State().blocks.end() || it->second.locks == 0) return false;
  return --it->second.locks > 0;
}

uint16_t GlobalFree(uint16_t mem) {
  auto it = Kernel16State().blocks.find(mem);
  if (it == Kernel16State().blocks.end() || it->second.locks > 0) return mem;
  Kernel16State().blocks.erase(it);
  return 0;
}

int16_t lstrlen(const char* s) {
  if (s == nullptr) return 0;
  size_t n = std::strlen(s);
  return static_cast<int16_t>(n > 32767 ? 32767 : n);
}

}  // namespace platform
