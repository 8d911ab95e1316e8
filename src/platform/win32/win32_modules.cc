#include "platform/win32/win32_modules.h"

#include <utility>

#include "platform/win16/win16_user.h"
#include "platform/win32/kernel32.h"
#include "platform/win32/win32_modules_state.h"

namespace platform {
namespace {

// Handles and addresses look like those of a 32-bit system: a module at a 64 KB boundary, its
// exports 16 bytes apart inside it.
constexpr uint32_t kImageBase = 0x70000000;
constexpr uint32_t kExportBase = 0x1000;

// Constant-initialised, so that it is there before any other start-up code may ask, and read
// without a guard on every call; the system's modules are registered at the first use.
constinit Win32Registry g_registry;
bool g_registryStarted = false;

uint32_t HandleOf(const Win32Module& m) { return kImageBase + (m.id << 16); }

std::vector<Win32Export> User32Exports() {
  return {{"GetCapture", 0, [](const uintptr_t*) -> uint32_t {
             return Window32FromWindow16(CaptureWindow16());
           }}};
}

Win32Registry& R() { return Win32ModuleRegistry(); }

Win32Module* ByName(const std::string& name) {
  std::string key = CanonicalModuleName(name);
  for (Win32Module& m : R().modules)
    if (m.name == key) return &m;
  return nullptr;
}

Win32Module* ByHandle(uint32_t handle) {
  for (Win32Module& m : R().modules)
    if (HandleOf(m) == handle && (m.loads > 0 || m.resident)) return &m;
  return nullptr;
}

// Every call through the thunks resolves its address: the serial back-end calls five of them
// for each byte received. The last resolution of each address is kept, by the address's slot
// (exports lie 16 bytes apart), for as long as the registry is unchanged.
struct Resolved {
  uint32_t proc = 0;
  uint64_t generation = 0;  // the registry's never is 0: an unused slot never matches
  const Win32Export* fn = nullptr;
};
constexpr uint32_t kResolvedSlots = 64;  // a power of two: the slot is a mask away
Resolved g_resolved[kResolvedSlots];

uint32_t SlotOf(uint32_t proc) { return ((proc >> 4) ^ (proc >> 16)) & (kResolvedSlots - 1); }

const Win32Export* Resolve(uint32_t proc) {
  uint32_t offset = proc & 0xFFFF;
  if (offset < kExportBase || (offset - kExportBase) % 16 != 0) return nullptr;
  // Calling into a module that is no longer loaded goes nowhere.
  Win32Module* m = ByHandle(proc & 0xFFFF0000);
  if (m == nullptr) return nullptr;
  size_t index = (offset - kExportBase) / 16;
  if (index >= m->exports.size()) return nullptr;
  if (!m->hidden.empty() && m->hidden.count(m->exports[index].name) != 0) return nullptr;
  return &m->exports[index];
}

// The slow way, once an address per change of the registry; out of line, so that a call
// whose address is resolved already goes through nothing else. The generation is read after
// the walk: the walk itself registers the system's modules at the first use.
[[gnu::noinline]] const Win32Export* ResolveInto(Resolved& r, uint32_t proc) {
  const Win32Export* fn = Resolve(proc);
  r = Resolved{proc, g_registry.generation, fn};
  return fn;
}

}  // namespace

Win32Registry& Win32ModuleRegistry() {
  if (!g_registryStarted) {
    g_registryStarted = true;
    AddWin32Module("kernel32", win32::Kernel32Exports());
    AddWin32Module("user32", User32Exports());
    for (Win32Module& m : g_registry.modules) m.resident = true;
  }
  return g_registry;
}

std::string CanonicalModuleName(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0)
    name.resize(name.size() - 4);
  return name;
}

void AddWin32Module(const std::string& name, std::vector<Win32Export> exports) {
  Win32Registry& r = R();
  ++r.generation;
  // A module registered again keeps its handle and its loads: a test's kernel32 stands in for
  // the system's own.
  if (Win32Module* m = ByName(name)) {
    m->exports = std::move(exports);
    m->hidden.clear();
    return;
  }
  r.modules.push_back({r.nextId++, CanonicalModuleName(name), std::move(exports), {}, 0});
}

uint32_t LoadModule32(const std::string& name) {
  Win32Module* m = ByName(name);
  if (m == nullptr) {
    R().lastError = win32::ERROR_FILE_NOT_FOUND;
    return 0;
  }
  ++m->loads;
  ++R().generation;
  return HandleOf(*m);
}

bool FreeModule32(uint32_t module) {
  Win32Module* m = ByHandle(module);
  if (m == nullptr || m->loads == 0) return false;
  --m->loads;
  ++R().generation;
  return true;
}

uint32_t ProcAddress32(uint32_t module, const std::string& name) {
  R().lookups.push_back(name);
  Win32Module* m = ByHandle(module);
  if (m == nullptr || m->hidden.count(name) != 0) return 0;
  for (size_t i = 0; i < m->exports.size(); ++i)
    if (m->exports[i].name == name)
      return HandleOf(*m) + kExportBase + static_cast<uint32_t>(i) * 16;
  return 0;
}

const Win32Export* ExportAt(uint32_t proc) {
  Resolved& r = g_resolved[SlotOf(proc)];
  if (r.proc == proc && r.generation == g_registry.generation) [[likely]]
    return r.fn;
  return ResolveInto(r, proc);
}

void SetLastError32(uint32_t code) { R().lastError = code; }
uint32_t LastError32() { return R().lastError; }

}  // namespace platform
