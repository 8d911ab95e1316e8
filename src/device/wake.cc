#include "device/wake.h"

#include "state/run_state.h"
#include "state/run_report.h"
#include "console/console_io.h"
#include "device/link.h"
#include "serial/comm_port.h"

namespace {

bool Found = false;  // set only by a successful IdentifyUnit within the current WakeUnit
bool Noisy = false;  // a drain of the current WakeUnit gave up

void Progress(const Text& text) {
  ConWrite(text);
  ConFlush();
}

// A drain that gives up means something else holds the line: nothing more goes out in this
// wake-up.
bool Quiet() {
  if (!Noisy && !DrainInput()) Noisy = true;
  return !Noisy;
}

}  // namespace

int16_t ParseDigits(const Text& s) {
  uint16_t value = 0;  // unsigned, so the wrap is defined; the caller sees it as signed
  for (char ch : s) {
    if (ch >= '0' && ch <= '9') value = static_cast<uint16_t>(value * 10 + (ch - '0'));
  }
  return static_cast<int16_t>(value);
}

void IdentifyUnit() {
  Progress(".");
  if (!Quiet()) return;
  SendByte(cmdIdentify);
  if (!WaitAck()) {
    Quiet();
    return;
  }
  Text reply = ReadReplyText();
  if (reply.compare(0, 7, "KELDRIM") != 0) {
    Quiet();
    return;
  }
  if (!Quiet()) return;
  RunState.DeviceVersion = ParseDigits(reply);
  RunReport.Identification = reply;
  RunReport.Version = RunState.DeviceVersion;
  Found = true;
}

bool WakeUnit() {
  CommPort->SetRTS(true);
  Progress("Please wait.");
  Found = false;
  Noisy = false;
  if (Quiet()) {
    SendByte(cmdWake);
    // Three waits, always: a unit that answered the first wake byte gets a second wait without
    // a new byte, and the identification follows only a CAN in the third.
    if (!WaitCancel()) SendByte(cmdWake);
    if (!WaitCancel()) SendByte(cmdWake);
    if (WaitCancel()) IdentifyUnit();
  }
  CommPort->SetRTS(false);
  Quiet();

  if (!Found && !Noisy) {
    // Second phase: a unit that sleeps through the wake bytes may answer the attention bytes.
    DelayMs(1500);
    Progress(".");
    CommPort->SetRTS(true);
    for (int i = 0; i < 3; ++i) SendByte(cmdAttention);
    Progress(".");
    if (WaitAckLong()) {
      IdentifyUnit();
    } else {
      SendByte(cmdWake);
      if (WaitAck()) IdentifyUnit();
    }
  }

  // Blank what the wake-up wrote ("Please wait." and at most four dots) and go back to column 1.
  ConCarriageReturn();
  ConWrite(Text(16, ' '));
  ConCarriageReturn();
  ConFlush();
  CommPort->SetRTS(true);
  return Found;
}
