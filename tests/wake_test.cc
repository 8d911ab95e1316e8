#include <gtest/gtest.h>

#include "device/wake.h"

namespace {

TEST(ParseDigits, TakesEveryDigitInOrderIn16Bits) {
  struct Case {
    const char* text;
    int16_t value;
  } cases[] = {
      {"", 0},
      {"KELDRIM", 0},                      // no digit at all
      {"KELDRIM Vantorel V1.14", 114},     // the dot does not separate numbers
      {"1x2 y3-z4 5", 12345},              // blanks and letters are skipped
      {"K1E2L3D4R5I6M", -7616},            // 123456 wraps around in 16 bits
      {"65535", -1},
      {"0007", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDigits(c.text), c.value) << c.text;
}

}  // namespace
