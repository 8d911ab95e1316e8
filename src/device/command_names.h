// The names of the command bytes, for the trace.
#pragma once
#include <cstdint>

// The name of a byte sent as a command ("cmdNextBlock"); nullptr for a byte that is none.
const char* CommandName(uint8_t b);
