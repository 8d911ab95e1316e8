/*
 * Turns COM port names into Linux-style tty paths and passes other names through unchanged.
 */
#include <string>

#include "platform/line/serial_line.h"

namespace platform {

std::string DeviceForPortName(const std::string& name) {
  int port = ComPortNumber(name);
  if (port == 0) return name;
  // ttyS numbers start at zero: port 3 gives /dev/ttyS2.
  return "/dev/ttyS" + std::to_string(port - 1);
}

bool NamesDevice(const std::string& arg) { return arg.find('/') != std::string::npos; }

}  // namespace platform
