// The unit's settings commands. Filled in with the configuration.
#include "unit.h"

namespace sim {

bool Unit::HandleSettings(uint8_t) { return false; }
bool Unit::SettingsConfirmed(uint8_t) { return false; }

}  // namespace sim
