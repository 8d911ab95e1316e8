// Every byte the program sends to the unit, and the unit's reply codes.
#pragma once
#include <array>
#include <cstdint>

#include "device/command_table.h"

constexpr uint8_t ACK = 0x06;
constexpr uint8_t CAN = 0x18;

// The remote escape: a backslash and four letters, in front of every command in remote-packet
// mode.
constexpr uint8_t kRemoteEscapeByte = 0x5C;
constexpr char kRemoteEscapeLetters[] = "kdrm";

// The command bytes, each by its name in the table (a range by its first byte, and its last
// as NameLast). 0x00..0x37 is the data-source byte itself (data baud index * 8 + data format
// code); 0x45..0x4C set the PC baud to 300, 600, 1200, 2400, 4800, 9600, 19200, 57600.
// cmdConfirm confirms a data-source setting, a PC-baud setting and a delete: chosen apart from
// every other byte of the table, from ACK and CAN, and from the escape's backslash and letters.
#define VTSET_COMMAND_BYTE(name, byte, reply) constexpr uint8_t name = byte;
#define VTSET_COMMAND_RANGE(name, first, last, reply) \
  constexpr uint8_t name = first;                     \
  constexpr uint8_t name##Last = last;
VTSET_UNIT_COMMANDS(VTSET_COMMAND_BYTE, VTSET_COMMAND_RANGE)
#undef VTSET_COMMAND_BYTE
#undef VTSET_COMMAND_RANGE

// The PC bauds in the order of their commands: kPcBauds[i] is set by cmdSetPcBaud + i.
constexpr std::array<int32_t, 8> kPcBauds = {300, 600, 1200, 2400, 4800, 9600, 19200, 57600};
static_assert(cmdSetPcBaud + kPcBauds.size() - 1 == cmdSetPcBaudLast);
static_assert(cmdConfirm != ACK && cmdConfirm != CAN && cmdConfirm != kRemoteEscapeByte &&
              cmdConfirm >= 0x80);  // above every letter of the escape
