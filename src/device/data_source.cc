#include "device/data_source.h"

const uint16_t kDataBauds[kDataBaudCount] = {19200, 9600, 4800, 2400, 1200, 600, 300};
const char* const kDataFormats[8] = {"7N", "?1", "8N", "?3", "7O", "7E", "8O", "8E"};

Text DataSourceText(uint8_t b) {
  int index = (b >> 3) & 7;
  Text baud = index < kDataBaudCount ? IntStr(kDataBauds[index]) : "?" + IntStr(index);
  return baud + "," + kDataFormats[b & 7];
}
