#include "console/console_io.h"

#include "platform/terminal/console_device.h"
#include "platform/error_stream.h"
#include "platform/exit_chain.h"

void ConsoleInit() {
  platform::Console().Start();
  // The console's exit procedure: whatever is still buffered reaches the screen, and the
  // terminal gets its own mode back, on every way out.
  platform::AddExitProc([] {
    platform::Console().Flush();
    platform::Console().Restore();
  });
}

void ConWrite(const Text& text) { platform::Console().WriteText(text); }

void ConWriteLn(const Text& text) {
  platform::Console().WriteText(text);
  platform::Console().LineEnd();
}

void ConErrorLine(const Text& text) {
  ConWriteLn(text);
  ConCopyError(text);
}

void ConCopyError(const Text& copy) {
  if (platform::ErrorLinesCopied()) platform::ErrorLine(copy);
}

void ConCarriageReturn() { platform::Console().CarriageReturn(); }

void ConFlush() { platform::Console().Flush(); }

int ConCursorRow() { return platform::Console().CursorRow(); }

void ConGotoXY(int col, int row) { platform::Console().GotoXY(col, row); }

bool KeyWaiting() { return platform::Console().KeyPressed(); }

uint8_t ReadKeyChar() { return platform::Console().ReadKey(); }
