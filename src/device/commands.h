// Every byte the program sends to the unit, and the unit's reply codes.
#pragma once
#include <array>
#include <cstdint>

constexpr uint8_t ACK = 0x06;
constexpr uint8_t CAN = 0x18;

// The remote escape: a backslash and four letters, in front of every command in remote-packet
// mode.
constexpr uint8_t kRemoteEscapeByte = 0x5C;
constexpr char kRemoteEscapeLetters[] = "kdrm";

// 0x00..0x37: the data-source byte itself (data baud index * 8 + data format code).
constexpr uint8_t cmdSetDataSource = 0x00;
constexpr uint8_t cmdSetDataSourceLast = 0x37;
constexpr uint8_t cmdQueryUsedBytes = 0x40;
constexpr uint8_t cmdDisableCommands = 0x41;
constexpr uint8_t cmdRepeatBlock = 0x42;
constexpr uint8_t cmdNextBlock = 0x44;
// 0x45..0x4C: set the PC baud to 300, 600, 1200, 2400, 4800, 9600, 19200, 57600.
constexpr uint8_t cmdSetPcBaud = 0x45;
constexpr uint8_t cmdSetPcBaudLast = 0x4C;
// The PC bauds in the order of their commands: kPcBauds[i] is set by cmdSetPcBaud + i.
constexpr std::array<int32_t, 8> kPcBauds = {300, 600, 1200, 2400, 4800, 9600, 19200, 57600};
static_assert(cmdSetPcBaud + kPcBauds.size() - 1 == cmdSetPcBaudLast);
constexpr uint8_t cmdQueryDataSource = 0x4D;
constexpr uint8_t cmdModeFlow = 0x4E;
constexpr uint8_t cmdModePacket = 0x4F;
constexpr uint8_t cmdQueryMode = 0x50;
constexpr uint8_t cmdResetStatus = 0x51;
constexpr uint8_t cmdDeleteAll = 0x52;
constexpr uint8_t cmdQuerySerial = 0x53;
constexpr uint8_t cmdResumeFlow = 0x55;
constexpr uint8_t cmdSoftwareFlow = 0x5A;
constexpr uint8_t cmdModeRemotePacket = 0x5B;
constexpr uint8_t cmdQueryFlashStatus = 0x5D;
constexpr uint8_t cmdOption8Bit = 0x5E;
constexpr uint8_t cmdOption7Bit = 0x5F;
constexpr uint8_t cmdQueryDataOption = 0x60;
constexpr uint8_t cmdIdentify = 0x80;
constexpr uint8_t cmdAttention = 0x84;
constexpr uint8_t cmdEnterCommands = 0x90;
// Confirms a data-source setting, a PC-baud setting and a delete. Chosen apart from every
// other byte above, from ACK and CAN, and from the escape's backslash and letters.
constexpr uint8_t cmdConfirm = 0xA5;
constexpr uint8_t cmdWake = 0xFF;
