// The trace's names of the command bytes, from the command table.
#pragma once
#include <cstdint>

// The name of a byte sent as a command ("cmdNextBlock"); nullptr for a byte that is none.
const char* CommandName(uint8_t b);
