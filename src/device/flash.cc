#include "device/flash.h"

#include "console/boxes.h"
#include "device/link.h"

void ShowFlashStatus() {
  BoxOpen("Flash Status");
  // The register comes back bare: no acknowledgement in front of it.
  SendCommand(cmdQueryFlashStatus);
  int16_t v = ReadByteTimed(8);
  if (v < 0) {
    BoxField("FSR : ", "Error", true);
  } else {
    // Healthy flash: bit 5 set, bits 4 and 3 clear; the other bits say nothing about it.
    Text verdict = (v & 0x38) == 0x20 ? " okay" : " check";
    BoxField("FSR : ", BinStr(v, 8) + "b 0x" + HexStr(v, 2) + verdict, true);
  }
  BoxClose();
}
