#include "platform/win32/win32_modules.h"

#include <iterator>
#include <set>
#include <utility>

#include "platform/win32/kernel32.h"
#include "platform/win16/win16_user.h"

namespace platform {
namespace {

struct Module {
  uint32_t id;  // stable while the module is registered; its handle is built from it
  std::string name;
  std::vector<Win32Export> exports;
  std::set<std::string> hidden;
  int loads = 0;
  bool resident = false;  // the system's own modules stay mapped whatever the loads
};

// Handles and addresses look like those of a 32-bit system: a module at a 64 KB boundary, its
// exports 16 bytes apart inside it.
constexpr uint32_t kImageBase = 0x70000000;
constexpr uint32_t kExportBase = 0x1000;

uint32_t HandleOf(const Module& m) { return kImageBase + (m.id << 16); }

std::string Canonical(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0)
    name.resize(name.size() - 4);
  return name;
}

std::vector<Win32Export> User32Exports() {
  return {{"GetCapture", 0, [](const uintptr_t*) -> uint32_t {
             return Window32FromWindow16(CaptureWindow16());
           }}};
}

struct Registry {
  std::vector<Module> modules;
  // Changes whenever what an address stands for may have changed: a module added or taken
  // away, loaded or freed, an export hidden. The resolved addresses below hold for one value.
  uint64_t generation = 1;
  uint32_t nextId = 1;
  std::vector<std::string> lookups;
  uint32_t lastError = 0;

  Registry() {
    Add("kernel32", win32::Kernel32Exports());
    Add("user32", User32Exports());
    for (Module& m : modules) m.resident = true;
  }
  void Add(const std::string& name, std::vector<Win32Export> exports) {
    Remove(name);
    ++generation;
    modules.push_back({nextId++, Canonical(name), std::move(exports), {}, 0});
  }
  void Remove(const std::string& name) {
    std::string key = Canonical(name);
    ++generation;
    std::erase_if(modules, [&](const Module& m) { return m.name == key; });
  }
  Module* ByName(const std::string& name) {
    std::string key = Canonical(name);
    for (Module& m : modules)
      if (m.name == key) return &m;
    return nullptr;
  }
  Module* ByHandle(uint32_t handle) {
    for (Module& m : modules)
      if (HandleOf(m) == handle && (m.loads > 0 || m.resident)) return &m;
    return nullptr;
  }
};

Registry& R() {
  static Registry registry;
  return registry;
}

// Every call through the thunks resolves its address: the serial back-end calls five of them
// for each byte received. The last resolution of each address is kept, by the address's slot
// (exports lie 16 bytes apart), for as long as the registry is unchanged.
struct Resolved {
  uint32_t proc = 0;
  uint64_t generation = 0;
  const Win32Export* fn = nullptr;
};
Resolved g_resolved[64];

const Win32Export* Resolve(uint32_t proc) {
  uint32_t offset = proc & 0xFFFF;
  if (offset < kExportBase || (offset - kExportBase) % 16 != 0) return nullptr;
  // Calling into a module that is no longer loaded goes nowhere.
  Module* m = R().ByHandle(proc & 0xFFFF0000);
  if (m == nullptr) return nullptr;
  size_t index = (offset - kExportBase) / 16;
  if (index >= m->exports.size()) return nullptr;
  if (!m->hidden.empty() && m->hidden.count(m->exports[index].name) != 0) return nullptr;
  return &m->exports[index];
}

}  // namespace

uint32_t LoadModule32(const std::string& name) {
  Module* m = R().ByName(name);
  if (m == nullptr) {
    R().lastError = win32::ERROR_FILE_NOT_FOUND;
    return 0;
  }
  ++m->loads;
  ++R().generation;
  return HandleOf(*m);
}

bool FreeModule32(uint32_t module) {
  Module* m = R().ByHandle(module);
  if (m == nullptr || m->loads == 0) return false;
  --m->loads;
  ++R().generation;
  return true;
}

uint32_t ProcAddress32(uint32_t module, const std::string& name) {
  R().lookups.push_back(name);
  Module* m = R().ByHandle(module);
  if (m == nullptr || m->hidden.count(name) != 0) return 0;
  for (size_t i = 0; i < m->exports.size(); ++i)
    if (m->exports[i].name == name) return HandleOf(*m) + kExportBase + static_cast<uint32_t>(i) * 16;
  return 0;
}

const Win32Export* ExportAt(uint32_t proc) {
  Resolved& r = g_resolved[((proc >> 4) ^ (proc >> 16)) % std::size(g_resolved)];
  uint64_t generation = R().generation;
  if (r.proc != proc || r.generation != generation) r = Resolved{proc, generation, Resolve(proc)};
  return r.fn;
}

void AddWin32Module(const std::string& name, std::vector<Win32Export> exports) {
  R().Add(name, std::move(exports));
}

void RemoveWin32Module(const std::string& name) { R().Remove(name); }

void HideWin32Export(const std::string& module, const std::string& name) {
  ++R().generation;
  if (name.empty()) {
    for (Module& m : R().modules) m.hidden.clear();
    return;
  }
  if (Module* m = R().ByName(module)) m->hidden.insert(name);
}

int Win32ModuleLoads(const std::string& name) {
  Module* m = R().ByName(name);
  return m ? m->loads : 0;
}

const std::vector<std::string>& ProcLookups() { return R().lookups; }
void ClearProcLookups() { R().lookups.clear(); }

void SetLastError32(uint32_t code) { R().lastError = code; }
uint32_t LastError32() { return R().lastError; }

}  // namespace platform
