// Port names to devices, and which opener a name goes to. Nothing here opens a device.
#include "platform/line/serial_line.h"

#include <gtest/gtest.h>

#include "fake_line.h"
#include "testkit/line_testing.h"

namespace {

TEST(SerialLineNames, OpenerTakesEveryNameAndCanBeRemoved) {
  FakeLineState state;
  std::string error;
  {
    platform::ScopedLineOpener lines(FakeLines({{"COM1:", &state}}));
    EXPECT_NE(platform::OpenLine("COM1:", &error), nullptr);
    EXPECT_EQ(platform::OpenLine("COM2:", &error), nullptr);
    EXPECT_NE(error.find("COM2:"), std::string::npos);
  }

  // Without an opener: no network ports yet, and no empty names.
  error.clear();
  EXPECT_EQ(platform::OpenLine("rfc2217://127.0.0.1:1", &error), nullptr);
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_EQ(platform::OpenLine("", &error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
