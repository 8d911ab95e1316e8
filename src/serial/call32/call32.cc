#include "serial/call32/call32.h"
#include "serial/call32/call32_table.h"

#include <cstring>
#include <vector>

#include "platform/exit_chain.h"
#include "platform/winapi/win16_kernel.h"
#include "platform/winapi/win16_user.h"

uint16_t Call32Ready = 0;
bool Call32Failed = false;

namespace call32_table {
uint16_t count = 0;
uint16_t capacity = 0;
}  // namespace call32_table

namespace {

using platform::CallProc32WProc;
using platform::FreeLibrary32WProc;
using platform::GetProcAddress32WProc;
using platform::LoadLibraryEx32WProc;

// The entry points, null until readiness finds them.
CallProc32WProc g_callProc32W = nullptr;
FreeLibrary32WProc g_freeLibrary32W = nullptr;
LoadLibraryEx32WProc g_loadLibraryEx32W = nullptr;
GetProcAddress32WProc g_getProcAddress32W = nullptr;
uint32_t g_getLastError = 0;
uint32_t g_getCapture = 0;

// One declaration, as the table holds it.
struct Entry {
  uint32_t module;
  uint32_t proc;
  uint32_t pointerMask;
  uint32_t windowMask;
  uint32_t argCount;
};
static_assert(sizeof(Entry) == 20, "a declaration entry is 20 bytes");

constexpr uint32_t kMaxArgs = 32;
constexpr uint16_t kGrowth = 10;

// The declaration table: a moveable global block, kept locked.
uint16_t& g_count = call32_table::count;
uint16_t& g_capacity = call32_table::capacity;
uint16_t g_block = 0;
Entry* g_table = nullptr;

int g_exitHandle = 0;

template <typename T>
T Proc(platform::FarProc p) {
  return reinterpret_cast<T>(p);
}

bool Readiness() {
  uint16_t h = platform::LoadLibrary("KERNEL");
  if (h < 32) return false;
  g_callProc32W = Proc<CallProc32WProc>(platform::GetProcAddress(h, "CALLPROC32W"));
  g_freeLibrary32W = Proc<FreeLibrary32WProc>(platform::GetProcAddress(h, "FREELIBRARY32W"));
  g_loadLibraryEx32W =
      Proc<LoadLibraryEx32WProc>(platform::GetProcAddress(h, "LOADLIBRARYEX32W"));
  g_getProcAddress32W =
      Proc<GetProcAddress32WProc>(platform::GetProcAddress(h, "GETPROCADDRESS32W"));
  platform::FreeLibrary(h);
  if (g_loadLibraryEx32W && g_getProcAddress32W && g_freeLibrary32W) {
    uint32_t k = g_loadLibraryEx32W("kernel32", 0, 0);
    g_getLastError = g_getProcAddress32W(k, "GetLastError");
    g_freeLibrary32W(k);
  }
  if (g_callProc32W && g_freeLibrary32W && g_loadLibraryEx32W && g_getProcAddress32W &&
      g_getLastError != 0)
    Call32Ready = 1;
  return Call32Ready != 0;
}

bool GrowTable() {
  uint16_t block = g_block;
  if (block == 0) {
    block = platform::GlobalAlloc(platform::GMEM_MOVEABLE, kGrowth * sizeof(Entry));
    if (block == 0) return false;
    g_block = block;
  } else {
    platform::GlobalUnlock(g_block);
    g_table = nullptr;
    block = platform::GlobalReAlloc(
        g_block, static_cast<uint32_t>(g_capacity + kGrowth) * sizeof(Entry),
        platform::GMEM_MOVEABLE);
    if (block == 0) {
      // The block stays as it was: lock it again so the declarations made so far still work.
      g_table = static_cast<Entry*>(platform::GlobalLock(g_block));
      return false;
    }
    g_block = block;
  }
  g_table = static_cast<Entry*>(platform::GlobalLock(g_block));
  if (g_table == nullptr) return false;
  g_capacity = static_cast<uint16_t>(g_capacity + kGrowth);
  return true;
}

uint32_t LookUp(uint32_t module, const char* name, uint32_t argCount) {
  uint32_t a = g_getProcAddress32W(module, name);
  int16_t length = platform::lstrlen(name);
  if (a == 0 && length < 122) {
    // The export name of a standard-call function: "_name@bytes"; 122 keeps it within 128.
    char decorated[128];
    uintptr_t args[2] = {reinterpret_cast<uintptr_t>(name), 4 * argCount};
    platform::wvsprintf(decorated, sizeof decorated, "_%s@%d", args);
    a = g_getProcAddress32W(module, decorated);
  }
  if (a == 0 && length < 126) {
    // The ANSI form of a function that also has a wide one.
    char ansi[128];
    std::memcpy(ansi, name, static_cast<size_t>(length));
    ansi[length] = 'A';
    ansi[length + 1] = '\0';
    a = g_getProcAddress32W(module, ansi);
  }
  return a;
}

// The 32-bit form of a 16-bit window handle; anything else is passed as it is.
uintptr_t TranslateWindow(uintptr_t v) {
  if (v > 0xFFFF) return v;  // already a 32-bit handle
  uint16_t h = static_cast<uint16_t>(v);
  if (h == 0 || !platform::IsWindow(h)) return v;
  if (g_getCapture == 0) {
    uint32_t u = g_loadLibraryEx32W("user32", 0, 0);
    if (u != 0) {
      g_getCapture = g_getProcAddress32W(u, "GetCapture");
      g_freeLibrary32W(u);
    }
    if (g_getCapture == 0) return v;
  }
  uint16_t previous = platform::SetCapture(h);
  uint32_t r = g_callProc32W(nullptr, g_getCapture, 0, 0);
  if (previous != 0) platform::SetCapture(previous);
  else platform::ReleaseCapture();
  return r != 0 ? r : v;
}

// A call with window arguments: its own copy of the block, each argument the template marks
// "w" (bit 0 the last one) in its 32-bit form. Out of line: inside Call32Invoke its block
// would be set up on every call (about 70 instructions a byte received, by callgrind).
[[gnu::noinline]] uint32_t CallTranslated(const Entry& e, const uintptr_t* arguments) {
  uintptr_t block[kMaxArgs];
  std::memcpy(block, arguments, e.argCount * sizeof(uintptr_t));
  for (uint32_t bit = 0; bit < e.argCount; ++bit)
    if (e.windowMask & (1u << bit)) {
      size_t index = e.argCount - 1 - bit;
      block[index] = TranslateWindow(block[index]);
    }
  return g_callProc32W(block, e.proc, e.pointerMask, e.argCount);
}

// A call that cannot be made as asked.
int32_t RefuseCall() {
  int16_t answer = platform::MessageBox(0, "Error calling 32 bit function, continue?", "Call32",
                                        platform::MB_YESNO | platform::MB_ICONQUESTION);
  if (answer == platform::IDNO) platform::Halt(1);
  return 0;
}

}  // namespace

void Call32Init() {
  if (g_exitHandle != 0 || g_block != 0) Call32Release();
  g_callProc32W = nullptr;
  g_freeLibrary32W = nullptr;
  g_loadLibraryEx32W = nullptr;
  g_getProcAddress32W = nullptr;
  g_getLastError = 0;
  g_getCapture = 0;
  Call32Ready = 0;
  Call32Failed = false;
  g_exitHandle = platform::AddExitProc([] { Call32Release(); });
}

int32_t Call32Declare(const char* name, const char* module, const char* argTemplate) {
  bool wasFailed = Call32Failed;
  Call32Failed = true;
  uint32_t n = argTemplate ? static_cast<uint32_t>(platform::lstrlen(argTemplate)) : 0;
  const int32_t failure = -static_cast<int32_t>(n + 1);

  if (Call32Ready == 0 && !Readiness()) return failure;
  if (g_count == g_capacity && !GrowTable()) return failure;
  if (n > kMaxArgs || name == nullptr || module == nullptr) return failure;

  uint32_t pointerMask = 0;
  uint32_t windowMask = 0;
  for (uint32_t i = 0; i < n; ++i) {
    pointerMask <<= 1;
    windowMask <<= 1;
    switch (argTemplate[i]) {
      case 'p': pointerMask |= 1; break;
      case 'w': windowMask |= 1; break;
      case 'i': break;
      default: return failure;
    }
  }

  uint32_t m = g_loadLibraryEx32W(module, 0, 0);
  if (m == 0) return failure;
  uint32_t a = LookUp(m, name, n);
  if (a == 0) {
    g_freeLibrary32W(m);
    return failure;
  }
  g_table[g_count] = Entry{m, a, pointerMask, windowMask, n};
  int32_t id = g_count;
  ++g_count;
  Call32Failed = wasFailed;
  return id;
}

int32_t Call32Invoke(int32_t identifier, std::initializer_list<uintptr_t> arguments) {
  // Only a block that matches its declaration may reach the function: a wrong size would take
  // its arguments from the wrong places.
  if (static_cast<uint32_t>(identifier) >= g_count || g_table == nullptr ||
      arguments.size() != g_table[identifier].argCount)
    return RefuseCall();
  const Entry& e = g_table[identifier];
  // The caller's own block goes to the thunk, which only reads it; window handles need a copy.
  if (e.windowMask != 0)
    return static_cast<int32_t>(CallTranslated(e, arguments.begin()));
  return static_cast<int32_t>(
      g_callProc32W(arguments.begin(), e.proc, e.pointerMask, e.argCount));
}

void Call32Release() {
  if (g_exitHandle != 0) platform::RemoveExitProc(g_exitHandle);
  g_exitHandle = 0;
  for (int i = g_count - 1; i >= 0; --i)
    if (g_freeLibrary32W) g_freeLibrary32W(g_table[i].module);
  if (g_block != 0) {
    platform::GlobalUnlock(g_block);
    platform::GlobalFree(g_block);
  }
  g_count = 0;
  g_capacity = 0;
  g_block = 0;
  g_table = nullptr;
}

