#include "device/baud_search.h"

#include <cstdint>

#include "state/run_state.h"
#include "state/run_report.h"
#include "console/boxes.h"
#include "console/console_io.h"
#include "text/text.h"
#include "device/link.h"
#include "device/wake.h"

namespace {

// The unit's usual bauds first, then downwards.
constexpr int32_t kSearchOrder[] = {19200, 57600, 9600, 4800, 2400, 1200, 600, 300};

// The key test between tries: Esc stops the search, any other key is thrown away. A key left
// waiting from the DSR/CTS wait is seen here before the first try. An extended key comes as a
// 0 and its scan code: both go, so the code cannot pass for a key of its own later.
bool EscPressed() {
  if (!KeyWaiting()) return false;
  uint8_t ch = ReadKeyChar();
  if (ch == 0 && KeyWaiting()) ReadKeyChar();
  return ch == kKeyEsc;
}

}  // namespace

bool FindBaudRate() {
  RunState.Baud = -1;
  for (int32_t baud : kSearchOrder) {
    if (EscPressed()) break;
    StatusLine("Trying " + IntStr(baud) + " ");
    SetLineBaud(static_cast<uint16_t>(baud));
    if (WakeUnit()) {
      RunState.Baud = baud;
      break;
    }
  }
  ConCarriageReturn();
  if (RunState.Baud > 0) {
    RunReport.FoundBaud = RunState.Baud;
    ConWriteLn("Vantorel found on " + RunState.PortName + ":" + IntStr(RunState.Baud));
    return true;
  }
  ConErrorLine("** Vantorel not found on " + RunState.PortName);
  // Once, however many tries met it: a try on a line that never went quiet found nothing.
  if (RunState.LineNeverQuiet) ConErrorLine("** " + NeverQuietReason());
  return false;
}
