#include "device/command_names.h"

#include <cstddef>

#include "device/command_table.h"

namespace {

struct Row {
  uint8_t first;
  uint8_t last;
  const char* name;
};

#define VTSET_ROW_BYTE(name, byte, reply) {byte, byte, #name},
#define VTSET_ROW_RANGE(name, first, last, reply) {first, last, #name},
constexpr Row kRows[] = {VTSET_UNIT_COMMANDS(VTSET_ROW_BYTE, VTSET_ROW_RANGE)};
#undef VTSET_ROW_BYTE
#undef VTSET_ROW_RANGE

// In order of value and apart: no byte has two names.
constexpr bool Ordered() {
  for (const Row& r : kRows)
    if (r.first > r.last) return false;
  for (std::size_t i = 1; i < sizeof kRows / sizeof kRows[0]; ++i)
    if (kRows[i].first <= kRows[i - 1].last) return false;
  return true;
}
static_assert(Ordered(), "the command table's rows overlap or are out of order");

}  // namespace

const char* CommandName(uint8_t b) {
  for (const Row& r : kRows)
    if (b >= r.first && b <= r.last) return r.name;
  return nullptr;
}
