// The serial ports of a Windows machine, from the list its port drivers keep in the registry
// (HARDWARE\DEVICEMAP\SERIALCOMM: the driver's device, then the port's name); no port is opened.
#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "platform/line/serial_devices.h"

namespace platform {
namespace {

int PortNumber(const std::string& name) {
  if (name.size() < 4 || _strnicmp(name.c_str(), "COM", 3) != 0) return 0;
  return std::atoi(name.c_str() + 3);
}

}  // namespace

std::vector<SerialDeviceEntry> ListSerialDevices() {
  std::vector<SerialDeviceEntry> found;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return found;
  for (DWORD i = 0;; ++i) {
    char device[256];
    BYTE port[256];
    DWORD deviceLen = sizeof device;
    DWORD portLen = sizeof port - 1;
    DWORD type = 0;
    LONG rc = RegEnumValueA(key, i, device, &deviceLen, nullptr, &type, port, &portLen);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
    port[portLen] = 0;
    std::string name(reinterpret_cast<const char*>(port));
    while (!name.empty() && name.back() == '\0') name.pop_back();
    found.push_back({"\\\\.\\" + name, "", std::string(device, deviceLen)});
  }
  RegCloseKey(key);
  std::sort(found.begin(), found.end(), [](const SerialDeviceEntry& a, const SerialDeviceEntry& b) {
    return PortNumber(a.path.substr(4)) < PortNumber(b.path.substr(4));
  });
  return found;
}

}  // namespace platform
