// The link primitives: every exchange with the unit goes through these. None of them prints,
// retries or drains on its own.
#pragma once
#include <cstdint>

#include "text/text.h"
#include "device/commands.h"

void DelayMs(uint16_t ms);
int16_t ReadByteTimed(int16_t ticks);  // 0..255, or -1 after the given ticks
void SendByte(uint8_t b);              // never escaped
void SendCommand(uint8_t cmd);         // behind the remote escape in remote-packet mode
// Until 5 ticks pass without a byte; false when that silence has not come within the longer of
// 5 s and two blocks' wire time (a stream that never pauses), with RunState.LineNeverQuiet set.
bool DrainInput();
// What the run says of such a line, without the leading "** ".
Text NeverQuietReason();
// The longest answer the unit gives, a data block with both ACKs of the remote escape (262
// bytes of ten bits), on the wire at the line's baud, in ms; at 300 baud when none is set.
uint32_t BlockWireMs();
bool WaitAck();
bool WaitAckSingle();
bool WaitAckLong();
bool WaitCancel();
void SetLineBaud(uint16_t baud);
Text ReadReplyText();
int16_t QueryModeByte();
