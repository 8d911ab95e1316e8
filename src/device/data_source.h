// The data-source byte: how the unit's own data input is set.
//
//   bits 5-3 data baud index (0 = 19200 ... 6 = 300; 7 has no baud)
//   bits 2-0 data format code
//   bits 7-6 not used
#pragma once
#include <array>
#include <cstdint>

#include "text/text.h"

// The data bauds by index, and the formats by code ("?n" for a code no format has).
constexpr std::array<int32_t, 7> kDataBauds = {19200, 9600, 4800, 2400, 1200, 600, 300};
constexpr int kDataBaudCount = static_cast<int>(kDataBauds.size());
constexpr std::array<const char*, 8> kDataFormats = {"7N", "?1", "8N", "?3",
                                                     "7O", "7E", "8O", "8E"};
// The named formats in the order the configuration offers them: 7-bit at 0..2, 8-bit at 3..5.
constexpr std::array<const char*, 6> kFormatChoices = {"7N", "7O", "7E", "8N", "8O", "8E"};

// The baud in decimal, a comma and the format text: 0x0A gives "9600,8N". The baud index 7,
// which no setting of ours produces, shows as "?7", in the way of the unnamed format codes.
Text DataSourceText(uint8_t b);
// The other way: the byte of a "BAUD,FORMAT" text. The baud must stand at the start with its
// comma; the format is looked for anywhere, in the order of kFormatChoices. A part not found
// counts 0, so that "9600,?1" gives 0x08.
uint8_t EncodeDataSource(const Text& text);
