// vtsim's command line: the unit's state, its faults, its modem lines and how it is served.
// Options that set the state are kept as edits, so that they apply over a --state file.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "unit.h"

namespace sim {

struct VtsimOptions {
  std::vector<std::function<void(UnitState&)>> stateEdits;
  Faults faults;
  ModemLines modem;
  std::string stateFile;
  std::string rfc2217;  // "[HOST:]PORT" to serve over RFC 2217 instead of a pseudo-terminal
  bool logWire = false;
  int fifoTrigger = 1;  // the PC receiver hands bytes on this many at a time
  bool help = false;
  bool version = false;
};

// False with the reason for a bad command line.
bool ParseVtsimOptions(const std::vector<std::string>& args, VtsimOptions& options,
                       std::string* error);
const char* VtsimUsage();

}  // namespace sim
