// The console window's output operations as the bytes a terminal is sent, with the cursor
// they leave. Rows count from 1 at the row the program started on; columns from 1.
//
// Text goes out as code page 437 glyphs, so the only control bytes ever sent are the ones
// the operations themselves make: CR, CR LF, and the cursor moves of GotoXY.
#pragma once
#include <string>
#include <string_view>

namespace platform {

class TerminalEncoder {
 public:
  void WriteText(std::string_view bytes, std::string& out);
  void CarriageReturn(std::string& out);
  void LineEnd(std::string& out);
  void GotoXY(int col, int row, std::string& out);

  int Row() const { return row_; }
  int Col() const { return col_; }

 private:
  int row_ = 1;
  int col_ = 1;
  int lowestRow_ = 1;
};

}  // namespace platform
