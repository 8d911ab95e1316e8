// A console that hands GetKey the window's own characters exactly as scripted: an extended key
// is a 0 and its second code, which no terminal sequence gives for every code.
#pragma once
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "platform/terminal/console_device.h"

class RawChars : public platform::ConsoleDevice {
 public:
  explicit RawChars(const std::vector<uint8_t>& chars) : chars_(chars.begin(), chars.end()) {}
  void WriteText(std::string_view) override {}
  void CarriageReturn() override {}
  void LineEnd() override {}
  void Flush() override {}
  int CursorRow() override { return 1; }
  int CursorCol() override { return 1; }
  void GotoXY(int, int) override {}
  bool KeyPressed() override { return !chars_.empty(); }
  uint8_t ReadKey() override {
    if (chars_.empty()) return 27;
    uint8_t c = chars_.front();
    chars_.pop_front();
    return c;
  }
  bool InputEnded() override { return chars_.empty(); }
  // The characters not yet taken.
  size_t Left() const { return chars_.size(); }

 private:
  std::deque<uint8_t> chars_;
};
