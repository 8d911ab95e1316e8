// The serial devices this machine has, for --list: found from /dev/serial/by-id and sysfs,
// never by opening a port (opening one can raise DTR on whatever hangs off it).
#pragma once
#include <string>
#include <vector>

namespace platform {

struct SerialDeviceEntry {
  std::string path;    // /dev/serial/by-id/... or /dev/ttyUSB0
  std::string target;  // a by-id link: the device it points to
  std::string about;   // the driver, and the adapter's maker and product, where sysfs has them
};

// The /dev/serial/by-id links first, by name; then ttyUSB*, ttyACM* and the ttyS* ports that
// have a UART behind them, in number order.
std::vector<SerialDeviceEntry> ListSerialDevices();

}  // namespace platform
