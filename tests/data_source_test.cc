#include "device/data_source.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Both directions of the data-source byte in one table: the text the byte shows as, and the
// byte that text encodes to. Bytes with a baud and a named format come back as they were; the
// others (no baud at index 7, the unnamed codes, the unused top bits) come back as the rows say.
TEST(DataSource, TextAndByteBothWays) {
  struct Case {
    uint8_t byte;
    const char* text;
    uint8_t encodes;
  } cases[] = {
      {0x00, "19200,7N", 0x00}, {0x0A, "9600,8N", 0x0A}, {0x14, "4800,7O", 0x14},
      {0x1D, "2400,7E", 0x1D},  {0x26, "1200,8O", 0x26}, {0x2D, "600,7E", 0x2D},
      {0x37, "300,8E", 0x37},   {0x32, "300,8N", 0x32},  {0x07, "19200,8E", 0x07},
      {0x09, "9600,?1", 0x08},  // an unnamed format shows its code and encodes as 0
      {0x33, "300,?3", 0x30},
      {0x38, "?7,7N", 0x00},    // index 7 has no baud: it encodes as index 0
      {0x3A, "?7,8N", 0x02},
      {0xCA, "9600,8N", 0x0A},  // bits 7-6 are not used
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DataSourceText(c.byte), c.text);
    EXPECT_EQ(EncodeDataSource(c.text), c.encodes);
  }
  // Every byte whose text has a baud and a named format is its own round trip.
  for (int b = 0; b < 0x40; ++b) {
    Text text = DataSourceText(static_cast<uint8_t>(b));
    if (text.find('?') == Text::npos) {
      EXPECT_EQ(EncodeDataSource(text), b) << text;
    }
  }
}

TEST(EncodeDataSource, BaudAndFormatLookups) {
  struct Case {
    const char* text;
    uint8_t byte;
  } cases[] = {
      {"19200,7N", 0x00}, {"9600,8N", 0x0A}, {"4800,7O", 0x14}, {"2400,7E", 0x1D},
      {"1200,8O", 0x26},  {"600,7E", 0x2D},  {"300,8E", 0x37},
      {"9600,?1", 0x08},  // an unnamed format is code 0
      {"?7,8N", 0x02},    // an unknown baud is index 0
      {"", 0x00},
      {"9600,8E,7N", 0x08},  // formats are tried in table order, not text order
      {"19200,", 0x00},      // the baud's comma belongs to the prefix
      {"96000,8N", 0x02},    // a prefix must stand at the start, whole
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeDataSource(c.text), c.byte) << c.text;
}

}  // namespace
