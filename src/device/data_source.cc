/*
 * Both directions work from the same two tables, so a baud or format keeps its number whichever
 * way it is converted.
 */
#include "device/data_source.h"

#include <cstring>

Text DataSourceText(uint8_t b) {
  int index = (b >> 3) & 7;
  Text baud = index < kDataBaudCount ? IntStr(kDataBauds[static_cast<size_t>(index)]) : "?" + IntStr(index);
  return baud + "," + kDataFormats[b & 7];
}

uint8_t EncodeDataSource(const Text& text) {
  uint8_t b = 0;
  for (size_t i = 0; i < kDataBauds.size(); ++i) {
    // The comma makes the whole number match, so "3000,8N" is not taken for 300.
    if (text.starts_with(IntStr(kDataBauds[i]) + ",")) {
      b = static_cast<uint8_t>(i << 3);
      break;
    }
  }
  for (const char* format : kFormatChoices) {
    if (text.find(Text(",") + format) == Text::npos) continue;
    // A format's position in kDataFormats is its code: "9600,8N" gives 1 << 3 | 2 = 0x0A.
    for (size_t code = 0; code < kDataFormats.size(); ++code)
      if (std::strcmp(kDataFormats[code], format) == 0) b = static_cast<uint8_t>(b | code);
    break;
  }
  return b;
}
