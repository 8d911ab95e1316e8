/*
 * Turns a command byte into the name of its constant, testing the two ranges first and then single
 * values. The results are string literals, so nobody frees them.
 */
#include "device/command_names.h"

#include "device/commands.h"

const char* CommandName(uint8_t b) {
  // No lower test is needed: the range starts at 0 and b is unsigned.
  if (b <= cmdSetDataSourceLast) return "cmdSetDataSource";
  // The name leaves out which baud: 0x4B, the command for 19200, gives the same text as 0x45 for
  // 300.
  if (b >= cmdSetPcBaud && b <= cmdSetPcBaudLast) return "cmdSetPcBaud";
  switch (b) {
    case cmdQueryUsedBytes:
      return "cmdQueryUsedBytes";
    case cmdDisableCommands:
      return "cmdDisableCommands";
    case cmdRepeatBlock:
      return "cmdRepeatBlock";
    case cmdNextBlock:
      return "cmdNextBlock";
    case cmdQueryDataSource:
      return "cmdQueryDataSource";
    case cmdModeFlow:
      return "cmdModeFlow";
    case cmdModePacket:
      return "cmdModePacket";
    case cmdQueryMode:
      return "cmdQueryMode";
    case cmdResetStatus:
      return "cmdResetStatus";
    case cmdDeleteAll:
      return "cmdDeleteAll";
    case cmdQuerySerial:
      return "cmdQuerySerial";
    case cmdResumeFlow:
      return "cmdResumeFlow";
    case cmdSoftwareFlow:
      return "cmdSoftwareFlow";
    case cmdModeRemotePacket:
      return "cmdModeRemotePacket";
    case cmdQueryFlashStatus:
      return "cmdQueryFlashStatus";
    case cmdOption8Bit:
      return "cmdOption8Bit";
    case cmdOption7Bit:
      return "cmdOption7Bit";
    case cmdQueryDataOption:
      return "cmdQueryDataOption";
    case cmdIdentify:
      return "cmdIdentify";
    case cmdAttention:
      return "cmdAttention";
    case cmdEnterCommands:
      return "cmdEnterCommands";
    case cmdConfirm:
      return "cmdConfirm";
    case cmdWake:
      return "cmdWake";
    // Gaps such as 0x43 end here, as do the remote escape's backslash and letters, so callers must
    // check for null.
    default:
      return nullptr;
  }
}
