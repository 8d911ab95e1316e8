// RunState: what the command line asked for and what the run learns about the unit.
#pragma once
#include <cstdint>
#include <string>

struct TRunState {
  int16_t PortNumber = -1;
  int32_t Baud = -1;
  bool FindBaud = false;
  bool ShowInfo = false;
  bool Configure = false;
  bool ResetStatus = false;
  bool DeleteAll = false;
  bool Download = false;
  bool FlashStatus = false;
  bool RemotePacket = false;
  int16_t DeviceVersion = 100;
  int16_t ModeByte = -1;
  // A device named on the command line (a path or rfc2217://...); empty for COM1..COM4.
  std::string Device;
  // How messages name the port: "COM2", or the device as given.
  std::string PortName;
};

extern TRunState RunState;

// A fresh record, as at program start.
void ResetRunState();
