#include <string>

#include "platform/line/serial_line.h"

namespace platform {

// The device namespace form opens every port, COM10 and above included.
std::string DeviceForPortName(const std::string& name) {
  int port = ComPortNumber(name);
  if (port == 0) return name;
  return "\\\\.\\COM" + std::to_string(port);
}

// Windows takes both separators: \\.\COM7 and //./COM7 name the same port.
bool NamesDevice(const std::string& arg) {
  return arg.find('/') != std::string::npos || arg.find('\\') != std::string::npos;
}

}  // namespace platform
