// The stand-in for the 80x25 console window.
//
// Text goes out byte by byte as glyphs (code page 437, so no byte can move the cursor or reach
// the terminal as a control sequence); carriage return and line end are operations of their
// own. Keys come in as the window's characters: plain characters, and an extended key as a 0
// followed by its scan code.
#pragma once
#include <cstdint>
#include <string_view>

namespace platform {

class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;

  virtual void WriteText(std::string_view bytes) = 0;
  virtual void CarriageReturn() = 0;  // back to column 1 of the row, nothing cleared
  virtual void LineEnd() = 0;         // column 1 of the next row
  virtual void Flush() = 0;
  virtual int CursorRow() = 0;  // 1-based
  virtual int CursorCol() = 0;  // 1-based
  virtual void GotoXY(int col, int row) = 0;

  // Never blocks. True when ReadKey has a character to give.
  virtual bool KeyPressed() = 0;
  // One character; waits (through the idle wait) when none is there. At end of input it
  // gives Esc (27), so a run with no keyboard never hangs.
  virtual uint8_t ReadKey() = 0;
  // True when no key can ever arrive again (stdin closed, the script ran out).
  virtual bool InputEnded() = 0;

  // The window comes up: on a terminal, keys are read raw from here on.
  virtual void Start() {}
  // Puts the terminal back as it was found; safe to call more than once.
  virtual void Restore() {}
};

ConsoleDevice& Console();
// The console installed in place of the terminal (the test kit's, testkit/console_testing.h);
// nullptr for the terminal.
extern ConsoleDevice* g_installedConsole;

}  // namespace platform
