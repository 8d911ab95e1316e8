// The real console: output to a terminal (stdout) as UTF-8, keys from stdin.
//
// While stdin is a terminal, Start() puts it into raw mode (no echo, no line editing; Ctrl-C
// still raises SIGINT, which halts the program through its exit procedures) and Restore()
// puts back exactly what it found. stdin may as well be a pipe of scripted keys or /dev/null:
// at its end no key is pressed and ReadKey gives Esc. The idle wait watches stdin only while
// ReadKey waits for it, so neither unread keys nor an ended stdin can make other waits spin.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/console/console_device.h"
#include "platform/console/key_decoder.h"
#include "platform/console/terminal_encoder.h"

namespace platform {

// The halt code of a run whose console could not be written, as a shell reports a program
// ended by a broken pipe.
constexpr int kConsoleWriteFailedCode = 141;

class TerminalConsole : public ConsoleDevice {
 public:
  explicit TerminalConsole(int inFd = 0, int outFd = 1);
  ~TerminalConsole() override;

  void WriteText(std::string_view bytes) override;
  void CarriageReturn() override;
  void LineEnd() override;
  void Flush() override;
  int CursorRow() override { return encoder_.Row(); }
  int CursorCol() override { return encoder_.Col(); }
  void GotoXY(int col, int row) override;
  bool KeyPressed() override;
  uint8_t ReadKey() override;
  bool InputEnded() override;
  void Start() override;
  void Restore() override;

 private:
  struct SavedMode;

  void ReadInput();  // takes what stdin has now, without blocking
  void EndInput();

  int inFd_;
  int outFd_;
  bool ended_ = false;
  bool outputBroken_ = false;
  std::unique_ptr<SavedMode> saved_;  // the terminal's mode before Start(), while changed
  KeyDecoder decoder_;
  TerminalEncoder encoder_;
  std::string pending_;  // written, not yet flushed
};

}  // namespace platform
