#include "platform/winapi/module_table.h"

#include <utility>

#include "platform/winapi/win16_user.h"
#include "platform/winapi/kernel32.h"
#include "platform/winapi/module_table_state.h"

namespace platform {
namespace {

// Handles and addresses look like those of a 32-bit system: a module at a 64 KB boundary, its
// exports 16 bytes apart inside it.
constexpr uint32_t kImageBase = 0x70000000;
constexpr uint32_t kExportBase = 0x1000;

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

}  // namespace

namespace win32_resolved {

Slot slots[kSlots];
uint64_t generation = 1;

// The slow way, once an address per change of the registry. The generation is read after the
// walk: the walk itself registers the system's modules at the first use.
const Win32Export* ResolveInto(Slot& slot, uint32_t proc) {
  const Win32Export* fn = Resolve(proc);
  slot = Slot{proc, generation, fn};
  return fn;
}

}  // namespace win32_resolved

Win32Registry& Win32ModuleRegistry() {
  static Win32Registry registry;
  static bool started = false;
  if (!started) {
    started = true;
    AddWin32Module("kernel32", win32::Kernel32Exports());
    AddWin32Module("user32", User32Exports());
    for (Win32Module& m : registry.modules) m.resident = true;
  }
  return registry;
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
  ++win32_resolved::generation;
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
  ++win32_resolved::generation;
  return HandleOf(*m);
}

bool FreeModule32(uint32_t module) {
  Win32Module* m = ByHandle(module);
  if (m == nullptr || m->loads == 0) return false;
  --m->loads;
  ++win32_resolved::generation;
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

void SetLastError32(uint32_t code) { R().lastError = code; }
uint32_t LastError32() { return R().lastError; }

}  // namespace platform
