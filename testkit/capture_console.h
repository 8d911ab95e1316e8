// The console for tests: keeps what the program wrote as a terminal would show it, and
// plays scripted keys through the same key decoder as the terminal. A key arrives at its
// virtual time and, as on the terminal, is read only when the program next looks for a key.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/console_device.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/terminal_encoder.h"
#include "testkit/virtual_time.h"

namespace platform {

class CaptureConsole : public ConsoleDevice, public VirtualTime::Actor {
 public:
  // Keys typed as a terminal sends them ("\x1b[A" is Up, "\n" Enter), arriving at atUs
  // (virtual time, platform::Time().NowUs()). After the last of them the input has ended.
  void AddKeys(uint64_t atUs, std::string_view terminalBytes);

  std::vector<std::string> Rows() const;     // rendered rows as UTF-8, trailing blanks cut
  std::vector<std::string> RawRows() const;  // the same rows as the program's own bytes
  const std::string& Output() const { return output_; }  // every byte sent to the terminal

  void WriteText(std::string_view bytes) override;
  void CarriageReturn() override;
  void LineEnd() override;
  void Flush() override {}
  int CursorRow() override { return encoder_.Row(); }
  int CursorCol() override { return encoder_.Col(); }
  void GotoXY(int col, int row) override;
  bool KeyPressed() override;
  uint8_t ReadKey() override;
  bool InputEnded() override;

  uint64_t NextEventUs() override;
  void RunUntil(uint64_t nowUs) override;

 private:
  struct Chunk {
    uint64_t atUs;
    std::string bytes;
  };

  void Deliver(uint64_t nowUs);
  void TouchRow(int row);

  std::vector<Chunk> script_;  // in time order
  size_t nextChunk_ = 0;
  KeyDecoder decoder_;

  TerminalEncoder encoder_;
  std::string output_;
  std::vector<std::string> cells_;  // one per row, the bytes shown in it
};

}  // namespace platform
