// What the bits of the unit's mode byte mean.
//
//   bit 0    reset flag
//   bit 1    flash-overflow flag
//   bit 3    with bit 4, the default mode
//   bit 4    1: a packet default mode, 0: a flow default mode
//   bit 5    PC-overrun flag
//   bits 7-6 state of the data input pins
#pragma once
#include <cstdint>

#include "text/text.h"

// The default modes by number, as the configuration counts them.
constexpr int kModePacket = 0;
constexpr int kModeRemote = 1;
constexpr int kModeHwFlow = 2;
constexpr int kModeHwSwFlow = 3;

int DefaultModeOf(uint8_t modeByte);  // 0..3 from bits 4 and 3
Text DefaultModeReportText(int mode);  // as the information report words it
Text DefaultModeConfigText(int mode);  // as the configuration words it
Text DataPinText(uint8_t modeByte);    // from bits 7-6
// "[PC Overrun] ", "[Flash Overflow] ", "[Reset]" for the flags set, in that order.
Text StatusFlagsText(uint8_t modeByte);
