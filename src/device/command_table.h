// The unit's commands: every byte the program sends it as one, in order of value, with its name
// and how the program awaits its reply. device/commands.h names the bytes from it, for the
// program and for the sim, which takes the bytes and names alone (the unit answers as the
// protocol says, never as the program expects); device/command_names.h gives the trace its
// names. The reply column is the protocol's word for a job that sends the command: a new
// command's row says how its reply comes before its job is written.
//
// A row is C(name, byte, reply), or R(name, first, last, reply) for a range of bytes. The
// reply awaited:
//   None        no acknowledgement: a reply of its own is read (the flash status), or nothing
//               (the wake-up's 0xFF, whose CAN or ACK its phases read themselves)
//   SingleAck   one ACK, also in remote-packet mode (WaitAckSingle)
//   EscapedAck  WaitAck: in remote-packet mode the escape's ACK first, then the command's
//   Confirmed   WaitAck, then cmdConfirm and its acknowledgement: the setting counts only then
#pragma once

// clang-format off
#define VTSET_UNIT_COMMANDS(C, R)                 \
  R(cmdSetDataSource,    0x00, 0x37, Confirmed)   \
  C(cmdQueryUsedBytes,   0x40,       EscapedAck)  \
  C(cmdDisableCommands,  0x41,       EscapedAck)  \
  C(cmdRepeatBlock,      0x42,       EscapedAck)  \
  C(cmdNextBlock,        0x44,       EscapedAck)  \
  R(cmdSetPcBaud,        0x45, 0x4C, Confirmed)   \
  C(cmdQueryDataSource,  0x4D,       EscapedAck)  \
  C(cmdModeFlow,         0x4E,       EscapedAck)  \
  C(cmdModePacket,       0x4F,       EscapedAck)  \
  C(cmdQueryMode,        0x50,       SingleAck)   \
  C(cmdResetStatus,      0x51,       EscapedAck)  \
  C(cmdDeleteAll,        0x52,       Confirmed)   \
  C(cmdQuerySerial,      0x53,       EscapedAck)  \
  C(cmdResumeFlow,       0x55,       EscapedAck)  \
  C(cmdSoftwareFlow,     0x5A,       EscapedAck)  \
  C(cmdModeRemotePacket, 0x5B,       EscapedAck)  \
  C(cmdQueryFlashStatus, 0x5D,       None)        \
  C(cmdOption8Bit,       0x5E,       SingleAck)   \
  C(cmdOption7Bit,       0x5F,       SingleAck)   \
  C(cmdQueryDataOption,  0x60,       EscapedAck)  \
  C(cmdIdentify,         0x80,       EscapedAck)  \
  C(cmdAttention,        0x84,       EscapedAck)  \
  C(cmdEnterCommands,    0x90,       EscapedAck)  \
  C(cmdConfirm,          0xA5,       SingleAck)   \
  C(cmdWake,             0xFF,       None)
// clang-format on
