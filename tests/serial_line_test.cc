// Port names to devices, and which opener a name goes to. Nothing here opens a device.
#include "platform/line/serial_line.h"

#include <gtest/gtest.h>

#include "fake_line.h"
#include "platform/line/tty_line.h"

namespace {

TEST(SerialLineNames, PortNamesMapToDevices) {
  struct Case {
    const char* name;
    const char* device;
  };
  const Case cases[] = {
      {"COM1:", "/dev/ttyS0"},        {"COM4:", "/dev/ttyS3"},
      {"COM2", "/dev/ttyS1"},         {"com3:", "/dev/ttyS2"},
      {"cOm1", "/dev/ttyS0"},         {"COM5:", "COM5:"},
      {"COM0", "COM0"},               {"COM1::", "COM1::"},
      {"COM12", "COM12"},             {"COM", "COM"},
      {"", ""},                       {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"/dev/serial/by-id/usb-X", "/dev/serial/by-id/usb-X"},
      {"rfc2217://host:7000", "rfc2217://host:7000"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::DeviceForPortName(c.name), c.device) << c.name;
}

TEST(SerialLineNames, OpenerTakesEveryNameAndCanBeRemoved) {
  FakeLineState state;
  InstallFakeLines({{"COM1:", &state}});
  std::string error;
  EXPECT_NE(platform::OpenLine("COM1:", &error), nullptr);
  EXPECT_EQ(platform::OpenLine("COM2:", &error), nullptr);
  EXPECT_NE(error.find("COM2:"), std::string::npos);
  platform::SetLineOpener(nullptr);

  // Without an opener: no network ports yet, and no empty names.
  error.clear();
  EXPECT_EQ(platform::OpenLine("rfc2217://127.0.0.1:1", &error), nullptr);
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_EQ(platform::OpenLine("", &error), nullptr);
  EXPECT_FALSE(error.empty());
}

TEST(SerialLineNames, TtyBauds) {
  unsigned speed = 0;
  for (uint32_t baud : {300u, 600u, 1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 115200u})
    EXPECT_TRUE(platform::TtySpeedForBaud(baud, &speed)) << baud;
  for (uint32_t baud : {0u, 1152u, 14400u, 56000u, 128000u})
    EXPECT_FALSE(platform::TtySpeedForBaud(baud, &speed)) << baud;
}

}  // namespace
