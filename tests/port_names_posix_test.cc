// Port names to the devices of a POSIX system, and the bauds its ttys run at. Nothing here
// opens a device.
#include <gtest/gtest.h>

#include "platform/line/serial_line.h"
#include "platform/line/tty_line.h"

namespace {

// COM1 to COM4 translate in any letter case, with or without one trailing colon, to the ttyS
// numbered one lower: "COM4:" gives /dev/ttyS3. The other names, among them COM0, COM12, a doubled
// colon and the empty string, must come back unchanged, so device paths and URLs pass through.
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

TEST(SerialLineNames, TtyBauds) {
  unsigned speed = 0;
  for (uint32_t baud : {300u, 600u, 1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 115200u})
    EXPECT_TRUE(platform::TtySpeedForBaud(baud, &speed)) << baud;
  // Zero must fail too, although termios has B0, since that constant requests a hang-up.
  for (uint32_t baud : {0u, 1152u, 14400u, 56000u, 128000u})
    EXPECT_FALSE(platform::TtySpeedForBaud(baud, &speed)) << baud;
}

}  // namespace
