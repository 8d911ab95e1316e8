// The unit's answers to the read-only queries. Filled in with the information report.
#include "unit.h"

namespace sim {

bool Unit::HandleQuery(uint8_t) { return false; }

}  // namespace sim
