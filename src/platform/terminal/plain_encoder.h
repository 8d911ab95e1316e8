// The console window's output operations as plain text, for a standard output that is no
// terminal (a file, a pipe): UTF-8 glyphs as on a terminal, the system's line ends (LF, or
// CR LF on Windows), no escape sequence,
// and each row once, as it last stood when the program moved on from it. A row redrawn in
// place a thousand times (a progress count) is written once, with its final text, as soon as
// it is complete; its trailing blanks, which a terminal does not show, are left out.
#pragma once
#include <string>
#include <string_view>

namespace platform {

class PlainEncoder {
 public:
  explicit PlainEncoder(std::string_view lineEnd = "\n") : lineEnd_(lineEnd) {}

  void WriteText(std::string_view bytes, std::string& out);
  void CarriageReturn(std::string& out);
  void LineEnd(std::string& out);
  // Within the row, a column move; to another row, the row so far is complete.
  void GotoXY(int col, int row, std::string& out);
  // A row left open at the end (a signal mid-count) is written as it stands.
  void EndOpenRow(std::string& out);

  int Row() const { return row_; }
  int Col() const { return col_; }

 private:
  void WriteRow(std::string& out);

  std::string lineEnd_;
  std::string cells_;  // the row's characters, one a column, before the glyphs
  int row_ = 1;
  int col_ = 1;
};

}  // namespace platform
