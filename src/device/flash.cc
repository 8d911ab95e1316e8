#include "device/flash.h"

#include "state/run_state.h"
#include "state/run_report.h"
#include "console/boxes.h"
#include "device/link.h"

void ShowFlashStatus() {
  BoxOpen("Flash Status");
  // The register comes back bare, with no acknowledgement of its own. In remote-packet mode
  // the escape's ACK comes first; taken as the register it would always read 0x06 "check".
  SendCommand(cmdQueryFlashStatus);
  int16_t v = -1;
  if (!RunState.RemotePacket || ReadByteTimed(8) == ACK) v = ReadByteTimed(8);
  if (v < 0) {
    JobNotDone("the flash status register did not come back");
    BoxErrorField("FSR : ", "Error");
  } else {
    // Healthy flash: bit 5 set, bits 4 and 3 clear; the other bits say nothing about it.
    RunReport.FlashRegister = v;
    Text verdict = (v & 0x38) == 0x20 ? " okay" : " check";
    BoxField("FSR : ", BinStr(v, 8) + "b 0x" + HexStr(v, 2) + verdict, true);
  }
  BoxClose();
}
