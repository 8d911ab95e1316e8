#include "device/link.h"

#include <algorithm>
#include <string>

#include "state/run_state.h"
#include "state/run_report.h"
#include "device/command_names.h"
#include "platform/trace.h"
#include "platform/time/time_source.h"
#include "serial/comm_port.h"

void DelayMs(uint16_t ms) {
  uint32_t target = platform::GetTickCount() + ms;
  // Bit 30 of (now - target) is set until the counter reaches the target, wrap or not.
  while ((platform::GetTickCount() - target) & 0x40000000u) platform::IdleUntilMs(target);
}

namespace {

// The byte the port has waiting, or -1 when it has none.
int16_t TakeWaitingByte() {
  uint8_t b = 0;
  return CommPort->DataReady() && CommPort->ReadByte(b) ? b : -1;
}

}  // namespace

int16_t ReadByteTimed(int16_t ticks) {
  int32_t limit = ticks;
  // The time is tested before the port on every pass: 0 ticks never looks at the port.
  if (limit <= 0) return -1;
  // A first pass is at elapsed 0 whenever it comes, so the count is read only once the port
  // has had nothing: a byte already waiting costs no clock reading, which on a download is
  // as dear as the rest of the byte's status poll. The wait is timed from that reading.
  if (int16_t b = TakeWaitingByte(); b >= 0) return b;
  uint32_t start = platform::SystemTicks();
  for (;;) {
    platform::IdleUntilTick(start + static_cast<uint32_t>(limit));
    int32_t elapsed = static_cast<int32_t>((platform::SystemTicks() - start) & 0x7FFFFFFFu);
    if (elapsed >= limit) return -1;
    if (int16_t b = TakeWaitingByte(); b >= 0) return b;
  }
}

namespace {

// The trace's line for a byte about to go out: its name, its value, and how it is framed.
void TraceSend(uint8_t b, const char* framing) {
  const char* name = CommandName(b);
  std::string text = name ? name : "byte";
  text += " 0x" + HexStr(b, 2) + framing;
  platform::TraceEvent("cmd", text);
}

}  // namespace

void SendByte(uint8_t b) {
  if (platform::TraceOn()) TraceSend(b, ", raw");
  CommPort->WriteByte(b);
}

void SendCommand(uint8_t cmd) {
  if (platform::TraceOn())
    TraceSend(cmd, RunState.RemotePacket ? ", behind the remote escape" : "");
  if (RunState.RemotePacket) {
    CommPort->WriteByte(kRemoteEscapeByte);
    CommPort->WriteText(kRemoteEscapeLetters);
  }
  CommPort->WriteByte(cmd);
}

bool DrainInput() {
  // A block at 300 baud streams for 8.7 s: two of them never trip this.
  const uint32_t limitMs = std::max<uint32_t>(5000, 2 * BlockWireMs());
  const uint32_t start = platform::GetTickCount();
  while (ReadByteTimed(5) != -1) {
    if (platform::GetTickCount() - start >= limitMs) {
      RunState.LineNeverQuiet = true;
      if (platform::TraceOn())
        platform::TraceEvent("cmd", "drain: no pause in " + std::to_string(limitMs) + " ms");
      return false;
    }
  }
  return true;
}

Text NeverQuietReason() {
  return "The line never went quiet: is something else sending on " + RunState.PortName + "?";
}

uint32_t BlockWireMs() {
  constexpr uint32_t kBlockBits = 262 * 10;
  uint32_t baud = CommPort != nullptr && CommPort->LineBaud() > 0 ? CommPort->LineBaud() : 300;
  return (kBlockBits * 1000 + baud - 1) / baud;
}

namespace {

bool ReadIs(int16_t ticks, uint8_t expected) { return ReadByteTimed(ticks) == expected; }

// In remote-packet mode the escape's own ACK comes first; a wrong or missing one ends the wait.
bool EscapeAcked(int16_t ticks) { return !RunState.RemotePacket || ReadIs(ticks, ACK); }

}  // namespace

bool WaitAck() { return EscapeAcked(8) && ReadIs(8, ACK); }

bool WaitAckSingle() { return ReadIs(8, ACK); }

bool WaitAckLong() { return EscapeAcked(36) && ReadIs(36, ACK); }

bool WaitCancel() { return EscapeAcked(8) && ReadIs(8, CAN); }

void SetLineBaud(uint16_t baud) {
  CommPort->SetLine(baud, 'N', 8, 1);
  RunReport.LineBaud = baud;
}

Text ReadReplyText() {
  Text reply;
  for (;;) {
    int16_t b = ReadByteTimed(5);
    if (b == -1) return reply;
    if (reply.size() < kMaxText) reply.push_back(static_cast<char>(b));
  }
}

int16_t QueryModeByte() {
  SendByte(cmdQueryMode);
  if (!WaitAckSingle()) return -1;
  return ReadByteTimed(5);
}
