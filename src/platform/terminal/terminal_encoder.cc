#include "platform/terminal/terminal_encoder.h"

#include "platform/terminal/cp437.h"

namespace platform {

void TerminalEncoder::WriteText(std::string_view bytes, std::string& out) {
  for (char c : bytes) out += Cp437Glyph(static_cast<uint8_t>(c));
  col_ += static_cast<int>(bytes.size());
}

void TerminalEncoder::CarriageReturn(std::string& out) {
  out += '\r';
  col_ = 1;
}

void TerminalEncoder::LineEnd(std::string& out) {
  out += "\r\n";
  ++row_;
  if (row_ > lowestRow_) lowestRow_ = row_;
  col_ = 1;
}

void TerminalEncoder::GotoXY(int col, int row, std::string& out) {
  if (col < 1) col = 1;
  // The terminal has no rows above the one the program started on, nor below the lowest
  // it has written, so moves stay inside those.
  if (row < 1) row = 1;
  if (row > lowestRow_) row = lowestRow_;
  out += '\r';
  if (row < row_) out += "\x1b[" + std::to_string(row_ - row) + "A";
  if (row > row_) out += "\x1b[" + std::to_string(row - row_) + "B";
  if (col > 1) out += "\x1b[" + std::to_string(col - 1) + "C";
  row_ = row;
  col_ = col;
}

}  // namespace platform
