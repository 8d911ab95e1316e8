// The registry behind the 32-bit world's functions (module_table.h), in one place: the module
// keeps it here, and the test kit (testkit/winapi_testing.h) looks at it and takes exports out.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/winapi/module_table.h"

namespace platform {

struct Win32Module {
  uint32_t id;  // stable while the module is registered; its handle is built from it
  std::string name;
  std::vector<Win32Export> exports;
  std::set<std::string> hidden;  // exports taken out, as a cut-down system lacks them
  int loads = 0;
  bool resident = false;  // the system's own modules stay mapped whatever the loads
};

struct Win32Registry {
  std::vector<Win32Module> modules;
  // A change of what an address stands for also bumps win32_resolved::generation.
  uint32_t nextId = 1;
  std::vector<std::string> lookups;  // every name asked of ProcAddress32, in order
  uint32_t lastError = 0;
};

Win32Registry& Win32ModuleRegistry();
// The name as the registry keys it: lower case, without ".dll".
std::string CanonicalModuleName(std::string name);

}  // namespace platform
