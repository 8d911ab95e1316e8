// The real console: output to a terminal (stdout) as UTF-8, keys from stdin.
//
// While stdin is a terminal, Start() puts it into raw mode (no echo, no line editing; Ctrl-C
// still raises SIGINT, which halts the program through its exit procedures) and Restore()
// puts back exactly what it found. stdin may as well be a pipe of scripted keys or /dev/null:
// at its end no key is pressed and ReadKey gives Esc. The idle wait watches stdin only while
// ReadKey waits for it, so neither unread keys nor an ended stdin can make other waits spin.
//
// When stdout is no terminal or console window (a file, a pipe) the output is plain text
// (PlainEncoder): each row once, as it last stood, with the system's line ends (LF, and CR LF
// on Windows). The output operations and the halt at a failed write are the same code on both
// systems (terminal_console.cc); the system's files write the bytes and read the keys. While the program is not in the foreground
// process group of its terminal (started with "&", or sent to the background) it neither
// changes the terminal's modes nor reads keys from it: the question is asked again before
// each change of modes and each key test, so after "fg" it sets the terminal up and takes
// keys, and sent to the background again it lets go.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/terminal/console_device.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/plain_encoder.h"
#include "platform/terminal/terminal_encoder.h"

namespace platform {

// The halt code of a run whose console could not be written, as a shell reports a program
// ended by a broken pipe.
constexpr int kConsoleWriteFailedCode = 141;

// A console write to outFd has failed (a pipe whose reader has gone, a hung-up terminal, a
// closed window, a full disk) for the system's reason: the run halts through its exit
// procedures, which write no more there, after a line on standard error that names the stream.
// A halt already under way goes on as it is; a signal or close event caught before the write
// failed halts with its own code, since the write failed because of it.
void HaltForFailedConsoleWrite(int outFd, const std::string& reason);

class TerminalConsole : public ConsoleDevice {
 public:
  explicit TerminalConsole(int inFd = 0, int outFd = 1);
  ~TerminalConsole() override;

  void WriteText(std::string_view bytes) override;
  void CarriageReturn() override;
  void LineEnd() override;
  void Flush() override;
  int CursorRow() override { return plain_ ? plainEncoder_.Row() : encoder_.Row(); }
  int CursorCol() override { return plain_ ? plainEncoder_.Col() : encoder_.Col(); }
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
  // True while the program may use its terminal: stdin is no terminal, not the controlling
  // one, or the program is in its foreground process group.
  bool InForeground() const;
  // Sets the terminal up when the program has come to the foreground, lets it go (without
  // touching it: it is another job's now) when it has gone to the background.
  void FollowForeground();
  void SetUp();
  // The row in progress is ended on the way out, so that what follows (the shell's prompt
  // after a signal) starts on a line of its own; a row that is complete is left alone.
  void EndOpenRow();

  int inFd_;
  int outFd_;
  bool plain_ = false;      // stdout is no terminal
  bool wantsRaw_ = false;   // Start() was asked for and stdin is a terminal
  bool ended_ = false;
  bool outputBroken_ = false;
  std::unique_ptr<SavedMode> saved_;  // the terminal's mode before Start(), while changed
  KeyDecoder decoder_;
  TerminalEncoder encoder_;
  PlainEncoder plainEncoder_;
  std::string pending_;  // written, not yet flushed
};

}  // namespace platform
