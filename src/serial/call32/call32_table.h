// The size of the bridge's table of declared functions, kept by the bridge (call32.cc) and read
// by the test kit (testkit/call32_testing.h).
#pragma once
#include <cstdint>

namespace call32_table {
extern uint16_t count;     // entries in use
extern uint16_t capacity;  // entries there is room for
}  // namespace call32_table
