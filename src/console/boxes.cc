#include "console/boxes.h"

#include "console/console_io.h"

namespace {

constexpr uint16_t kInside = 70;  // columns 2 to 71, whatever the console's width

const Text kBar(1, static_cast<char>(kBarByte));

// Overwrites at a 1-based column: count characters from col are replaced by what, then the
// line is cut to a text's 255.
Text Overwrite(Text line, size_t col, size_t count, const Text& what) {
  line.replace(col - 1, count, what);
  return CutText(line);
}

// The open box's title, for the copies of its error lines.
Text g_title;

}  // namespace

void BoxOpen(const Text& title) {
  g_title = title;
  Text line = "/" + Replicate("-", kInside) + "\\";
  ConWriteLn(Overwrite(line, 3, title.size(), title));
}

void BoxClose() { ConWriteLn("\\" + Replicate("-", kInside) + "/"); }

void BoxField(const Text& label, const Text& value, bool endLine) {
  Text line = "|" + Replicate(" ", kInside) + "|";
  line = Overwrite(line, 29, value.size(), value);
  // Right-aligned in 26 columns; a longer label keeps its last 26 characters.
  Text cell = RightStr(Spaces(26) + label, 26);
  line = Overwrite(line, 3, 26, cell);
  ConGotoXY(1, ConCursorRow());
  ConWrite(line);
  ConFlush();
  if (endLine) ConWriteLn();
}

void BoxErrorField(const Text& label, const Text& value) {
  BoxField(label, value, true);
  ConCopyError(g_title + ": " + label + value);
}

void BoxErrorMessage(const Text& text) {
  BoxMessage(text);
  ConCopyError(g_title + ": " + text);
}

void BoxRule() { ConWriteLn(kBar + Replicate("-", kInside) + kBar); }

void BoxMessage(const Text& text) {
  Text spec = "W" + IntStr(kInside) + ",C";
  ConWriteLn(kBar + FormatStr(spec, text) + kBar);
}

void StatusLine(const Text& text) {
  ConCarriageReturn();
  ConWrite(Spaces(kInside));
  ConCarriageReturn();
  ConWrite(text);
  ConFlush();
}

int16_t GetKey(bool wait) {
  uint8_t ch;
  if (wait && !KeyWaiting()) {
    // ReadKeyChar waits for the key through the idle wait; at end of input it gives Esc.
    ch = ReadKeyChar();
  } else {
    if (!KeyWaiting()) return 0;
    ch = ReadKeyChar();
  }
  ch = static_cast<uint8_t>(UpChar(static_cast<char>(ch)));
  if (ch != 0) return ch;
  uint8_t second = static_cast<uint8_t>(UpChar(static_cast<char>(ReadKeyChar())));
  return static_cast<int16_t>(-second);
}
