#include "platform/terminal/plain_encoder.h"

#include "platform/terminal/cp437.h"

namespace platform {

void PlainEncoder::WriteText(std::string_view bytes, std::string& /*out*/) {
  for (char c : bytes) {
    size_t at = static_cast<size_t>(col_ - 1);
    if (cells_.size() <= at) cells_.resize(at + 1, ' ');
    cells_[at] = c;
    ++col_;
  }
}

void PlainEncoder::CarriageReturn(std::string& /*out*/) { col_ = 1; }

void PlainEncoder::WriteRow(std::string& out) {
  size_t end = cells_.find_last_not_of(' ');
  out += Cp437ToUtf8(std::string_view(cells_).substr(0, end == std::string::npos ? 0 : end + 1));
  out += lineEnd_;
  cells_.clear();
}

void PlainEncoder::LineEnd(std::string& out) {
  WriteRow(out);
  ++row_;
  col_ = 1;
}

void PlainEncoder::GotoXY(int col, int row, std::string& out) {
  if (row != row_) {
    // Rows already written cannot change in a file: the move starts a fresh row.
    if (!cells_.empty()) WriteRow(out);
    row_ = row < 1 ? 1 : row;
  }
  col_ = col < 1 ? 1 : col;
}

void PlainEncoder::EndOpenRow(std::string& out) {
  if (cells_.find_first_not_of(' ') == std::string::npos) {
    cells_.clear();  // a blanked row shows nothing
    return;
  }
  LineEnd(out);
}

}  // namespace platform
