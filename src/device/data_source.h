// The data-source byte: how the unit's own data input is set.
//
//   bits 5-3 data baud index (0 = 19200 ... 6 = 300; 7 has no baud)
//   bits 2-0 data format code
//   bits 7-6 not used
#pragma once
#include <cstdint>

#include "text/text.h"

constexpr int kDataBaudCount = 7;
extern const uint16_t kDataBauds[kDataBaudCount];  // by index: 19200, 9600, ... 300
extern const char* const kDataFormats[8];         // by code: "7N", "?1", "8N", ...

// The baud in decimal, a comma and the format text: 0x0A gives "9600,8N". The baud index 7,
// which no setting of ours produces, shows as "?7", in the way of the unnamed format codes.
Text DataSourceText(uint8_t b);
