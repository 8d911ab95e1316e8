// The unit's stored data: flash status, reset, delete and the block download. Filled in with
// the data jobs.
#include "unit.h"

namespace sim {

bool Unit::HandleData(uint8_t) { return false; }
bool Unit::DataConfirmed(uint8_t) { return false; }

}  // namespace sim
