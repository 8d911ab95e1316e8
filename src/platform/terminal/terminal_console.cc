// The console's output operations, the same on every system: the rows go through the terminal
// encoder to a terminal or console window, through the plain encoder to a file or pipe.
#include "platform/terminal/terminal_console.h"

#include <string>

#include "platform/error_stream.h"
#include "platform/exit_chain.h"
#include "platform/signals.h"

namespace platform {

void HaltForFailedConsoleWrite(int outFd, const std::string& reason) {
  if (Halting()) return;
  CheckSignals();
  // Said where it can still be read, unless that is the stream that failed.
  if (outFd != 2)
    ErrorLine("** " + std::string(outFd == 1 ? "standard output" : "the screen") +
              " could not be written (" + reason + "): the run stopped");
  Halt(kConsoleWriteFailedCode);
}

void TerminalConsole::WriteText(std::string_view bytes) {
  if (plain_)
    plainEncoder_.WriteText(bytes, pending_);
  else
    encoder_.WriteText(bytes, pending_);
  if (pending_.size() >= 4096) Flush();
}

void TerminalConsole::CarriageReturn() {
  if (plain_)
    plainEncoder_.CarriageReturn(pending_);
  else
    encoder_.CarriageReturn(pending_);
}

void TerminalConsole::LineEnd() {
  if (plain_)
    plainEncoder_.LineEnd(pending_);
  else
    encoder_.LineEnd(pending_);
  Flush();  // a complete row goes out at once: a broken pipe is seen at the first
}

void TerminalConsole::GotoXY(int col, int row) {
  if (plain_)
    plainEncoder_.GotoXY(col, row, pending_);
  else
    encoder_.GotoXY(col, row, pending_);
}

void TerminalConsole::EndOpenRow() {
  if (plain_)
    plainEncoder_.EndOpenRow(pending_);
  else if (encoder_.Col() > 1)
    encoder_.LineEnd(pending_);
}

}  // namespace platform
