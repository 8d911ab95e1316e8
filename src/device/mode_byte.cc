/*
 * Splits the mode byte into a default-mode number and display texts; that number is also the index
 * into both default-mode text tables, so their order must follow the kMode constants.
 */
#include "device/mode_byte.h"

int DefaultModeOf(uint8_t modeByte) {
  bool packet = TestBit(modeByte, 4);
  bool bit3 = TestBit(modeByte, 3);
  // Bit 3 means something different on each side of bit 4: 0x18 gives 1, 0x08 gives 3.
  if (packet) return bit3 ? kModeRemote : kModePacket;
  return bit3 ? kModeHwSwFlow : kModeHwFlow;
}

Text DefaultModeReportText(int mode) {
  static const char* const kTexts[] = {"Packet mode (standard)", "Remote Packet mode",
                                       "HW Flow mode", "HW+SW Flow mode"};
  return (mode >= 0 && mode < 4) ? kTexts[mode] : "";
}

Text DefaultModeConfigText(int mode) {
  static const char* const kTexts[] = {"Packet mode", "Remote Packet mode", "HW Flow mode",
                                       "HW+SW Flow mode"};
  return (mode >= 0 && mode < 4) ? kTexts[mode] : "";
}

Text DataPinText(uint8_t modeByte) {
  static const char* const kTexts[] = {"OPEN", "Receiving from pin 3", "Receiving from pin 2",
                                       "ERROR: Both negative"};
  // The mask keeps the index within the four texts: 0x80 gives 2, "Receiving from pin 2".
  return kTexts[(modeByte >> 6) & 3];
}

Text StatusFlagsText(uint8_t modeByte) {
  Text s;
  if (TestBit(modeByte, 5)) s += "[PC Overrun] ";
  if (TestBit(modeByte, 1)) s += "[Flash Overflow] ";
  if (TestBit(modeByte, 0)) s += "[Reset]";
  return s;
}
