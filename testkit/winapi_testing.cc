#include "testkit/winapi_testing.h"

#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "platform/winapi/module_table_state.h"

namespace platform {

void SetGenericThunksPresent(bool present) { Kernel16State().thunksPresent = present; }
bool GenericThunksPresent() { return Kernel16State().thunksPresent; }

namespace {
CallProc32Record g_lastCall;
// Runs as the CALLPROC32W hook once ResetCallProc32Record has installed it. The mask is kept here
// because the export it forwards to does not receive it.
uint32_t RecordCall(const uintptr_t* args, uint32_t proc, uint32_t mask, uint32_t count) {
  g_lastCall.proc = proc;
  g_lastCall.mask = mask;
  g_lastCall.count = count;
  ++g_lastCall.calls;
  return CallProc32Export(args, proc, count);
}
}  // namespace

const CallProc32Record& LastCallProc32() { return g_lastCall; }
void ResetCallProc32Record() {
  g_lastCall = {};
  callProc32Hook = &RecordCall;
}

void SetGlobalMemoryLimit(size_t bytes) { Kernel16State().limit = bytes; }
size_t GlobalBlocksInUse() { return Kernel16State().blocks.size(); }

}  // namespace platform

namespace platform {

namespace {

// The result points into the registry, so use it at once and do not keep it across a removal.
Win32Module* Find(const std::string& name) {
  std::string key = CanonicalModuleName(name);
  for (Win32Module& m : Win32ModuleRegistry().modules)
    if (m.name == key) return &m;
  return nullptr;
}

}  // namespace

void RemoveWin32Module(const std::string& name) {
  std::string key = CanonicalModuleName(name);
  ++win32_resolved::generation;
  std::erase_if(Win32ModuleRegistry().modules, [&](const Win32Module& m) { return m.name == key; });
}

void HideWin32Export(const std::string& module, const std::string& name) {
  ++win32_resolved::generation;
  // An empty name unhides the exports of every module, whatever module was passed.
  if (name.empty()) {
    for (Win32Module& m : Win32ModuleRegistry().modules) m.hidden.clear();
    return;
  }
  if (Win32Module* m = Find(module)) m->hidden.insert(name);
}

int Win32ModuleLoads(const std::string& name) {
  Win32Module* m = Find(name);
  return m ? m->loads : 0;
}

const std::vector<std::string>& ProcLookups() { return Win32ModuleRegistry().lookups; }
void ClearProcLookups() { Win32ModuleRegistry().lookups.clear(); }

}  // namespace platform

namespace platform::win32 {
namespace {

struct Watched {
  std::string device;
  CommFileSettings settings;
};

std::set<std::string> g_failing;
std::map<uint32_t, Watched> g_handles;

template <typename T>
T* Ptr(uintptr_t arg) {
  return reinterpret_cast<T*>(arg);
}

// The outputs of each export, as argument index and bytes written there: a failed call spoils
// them.
std::vector<std::pair<int, size_t>> OutputsOf(const std::string& name) {
  // Argument indexes count from 0. A failed ReadFile, for example, has the 4 bytes behind a[3]
  // filled with 0xFF, so its byte count reads 4294967295.
  static const std::map<std::string, std::vector<std::pair<int, size_t>>> kOutputs = {
      {"GetCommModemStatus", {{1, 4}}},
      {"ClearCommError", {{1, 4}, {2, sizeof(COMSTAT)}}},
      {"BuildCommDCBA", {{1, sizeof(DCB)}}},
      {"GetCommState", {{1, sizeof(DCB)}}},
      {"ReadFile", {{3, 4}}},
      {"WriteFile", {{3, 4}}},
  };
  auto it = kOutputs.find(name);
  return it == kOutputs.end() ? std::vector<std::pair<int, size_t>>{} : it->second;
}

// What a successful call tells about the handle it was made on.
void Record(const std::string& name, const uintptr_t* a, uint32_t result) {
  if (name == "CreateFileA") {
    // CreateFileA is handled before the zero test because it reports failure as
    // INVALID_HANDLE_VALUE, not as 0. A handle number given out again starts with fresh settings.
    if (result != INVALID_HANDLE_VALUE) g_handles[result] = {Ptr<const char>(a[0]), {}};
    return;
  }
  // A refused call changes nothing here: a CloseHandle that failed leaves its handle counted as
  // open.
  if (result == 0) return;
  if (name == "CloseHandle") {
    g_handles.erase(static_cast<uint32_t>(a[0]));
    return;
  }
  auto it = g_handles.find(static_cast<uint32_t>(a[0]));
  if (it == g_handles.end()) return;
  CommFileSettings& s = it->second.settings;
  if (name == "SetCommState") {
    s.flags = Ptr<const DCB>(a[1])->Flags;
  } else if (name == "SetupComm") {
    s.inQueue = static_cast<uint32_t>(a[1]);
    s.outQueue = static_cast<uint32_t>(a[2]);
  } else if (name == "SetCommTimeouts") {
    s.timeouts = *Ptr<const COMMTIMEOUTS>(a[1]);
  }
}

Win32Proc Watch(const std::string& name, Win32Proc real) {
  auto outputs = OutputsOf(name);
  return [name, real, outputs](const uintptr_t* a) -> uint32_t {
    // Looked up at each call, so a failure named or healed after installation takes effect on the
    // next call. The real export is then not run and nothing is recorded.
    if (g_failing.count(name) != 0) {
      for (auto [index, size] : outputs)
        if (a[index] != 0) std::memset(Ptr<void>(a[index]), 0xFF, size);
      SetLastError32(ERROR_GEN_FAILURE);
      return 0;
    }
    uint32_t result = real(a);
    Record(name, a, result);
    return result;
  };
}

}  // namespace

void InstallWatchedKernel32() {
  g_failing.clear();
  g_handles.clear();
  std::vector<Win32Export> exports = Kernel32Exports();
  // Exports without arguments stay unwrapped, so naming one in FailKernel32Call has no effect.
  for (Win32Export& e : exports)
    if (e.argCount > 0) e.proc = Watch(e.name, std::move(e.proc));
  AddWin32Module("kernel32", std::move(exports));
}

void FailKernel32Call(const std::string& name) {
  if (name.empty()) g_failing.clear();
  else g_failing.insert(name);
}

int OpenCommHandles() { return static_cast<int>(g_handles.size()); }

// The device must match the string given to CreateFileA exactly, case included. With several
// handles on one device the lowest handle number answers; with none, out is left untouched.
bool CommFileSettingsOf(const std::string& device, CommFileSettings* out) {
  for (const auto& [h, w] : g_handles) {
    if (w.device != device) continue;
    *out = w.settings;
    return true;
  }
  return false;
}

}  // namespace platform::win32
