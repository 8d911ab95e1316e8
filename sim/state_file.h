// vtsim's --state file: the unit's settings and stored data, kept between runs. One "name=value"
// line a field; texts are escaped (\\, \n, \xNN), the data is hex. Unknown names are skipped,
// so a file from an older vtsim still loads.
#pragma once
#include <string>

#include "unit.h"

namespace sim {

std::string StateText(const UnitState& state);
// Fills the fields the text names; false with the line's reason for a malformed line.
bool ParseStateText(const std::string& text, UnitState& state, std::string* error);

// False with the reason when the file cannot be read; a missing file is not an error (*found
// is then false and the state is left as it is).
bool LoadStateFile(const std::string& path, UnitState& state, bool* found, std::string* error);
// Writes a temporary file beside it and renames it into place, so that a reader (or a crash)
// never sees half a file.
bool SaveStateFile(const std::string& path, const UnitState& state, std::string* error);

}  // namespace sim
