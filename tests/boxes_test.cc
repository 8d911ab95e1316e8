// The boxes and the status line as the console shows them, and GetKey's codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/boxes.h"
#include "console/console_io.h"
#include "testkit/capture_console.h"
#include "raw_chars.h"
#include "testkit/console_testing.h"

namespace {

using std::string;
using Rows = std::vector<string>;

// The box functions write raw bytes to whichever console is installed, and the tests install a
// CaptureConsole to read back the rows and the cursor. A full box line is 72 columns: a frame
// character, 70 columns inside and a frame character. RawRows gives the bytes as written, such as
// this bar, while Rows gives them as the characters shown. The GetKey tests work the other way:
// they feed terminal sequences or raw characters into the installed console and compare the codes
// that come out.
const string kBar = "\xDD";

class Boxes : public ::testing::Test {
 protected:
  void SetUp() override { TextUnitInit(); }
  platform::CaptureConsole con_;
  // Declared after con_ because it takes its address; members are destroyed in reverse, so the
  // capture is uninstalled before it goes away.
  platform::ScopedConsole installed_{&con_};
};

string Dashes(size_t n) { return string(n, '-'); }
string Blanks(size_t n) { return string(n, ' '); }

TEST_F(Boxes, EachLineAsWritten) {
  struct Case {
    const char* what;
    // A plain function pointer, so each lambda in the table must capture nothing; the long texts
    // below are static so that the lambdas can still use them.
    void (*draw)();
    string want;  // the raw row
  };
  static const string t69(69, 'T'), t70(70, 'T'), t71(71, 'T');
  // A title starts in column 3, so 69 letters end just before the corner in column 72, the 70th
  // replaces it and the 71st makes the line longer. A label ends in column 28 and its value starts
  // in column 29: "PC Baud : " has 10 characters and gets 17 blanks. Column 2 stays blank, so a
  // label of 27 characters loses its first. A message is centred with the odd blank on the right:
  // 29 characters leave 41 blanks, 20 before and 21 after.
  const Case cases[] = {
      {"open Status", [] { BoxOpen("Status"); }, "/-Status" + Dashes(63) + "\\"},
      {"open empty", [] { BoxOpen(""); }, "/" + Dashes(70) + "\\"},
      {"open 69", [] { BoxOpen(t69); }, "/-" + t69 + "\\"},
      {"open 70 replaces the corner", [] { BoxOpen(t70); }, "/-" + t70},
      {"open 71 grows the line", [] { BoxOpen(t71); }, "/-" + t71},
      {"close", [] { BoxClose(); }, "\\" + Dashes(70) + "/"},
      {"rule", [] { BoxRule(); }, kBar + Dashes(70) + kBar},
      {"field PC Baud", [] { BoxField("PC Baud : ", "19200", true); },
       "|" + Blanks(17) + "PC Baud : 19200" + Blanks(38) + "|"},
      {"field empty label", [] { BoxField("", "x", true); }, "|" + Blanks(27) + "x" + Blanks(42) + "|"},
      {"field empty", [] { BoxField("", "", true); }, "|" + Blanks(70) + "|"},
      {"field 27-char label", [] { BoxField("abcdefghijklmnopqrstuvwxyz!", "v", true); },
       "| bcdefghijklmnopqrstuvwxyz!v" + Blanks(42) + "|"},
      {"field 43-char value fits", [] { BoxField("L ", string(43, 'v'), true); },
       "|" + Blanks(25) + "L " + string(43, 'v') + "|"},
      {"field 44-char value replaces the frame", [] { BoxField("L ", string(44, 'v'), true); },
       "|" + Blanks(25) + "L " + string(44, 'v')},
      {"field 50-char value grows the line", [] { BoxField("", string(50, 'v'), true); },
       "|" + Blanks(27) + string(50, 'v')},
      {"message even", [] { BoxMessage("Status reset"); },
       kBar + Blanks(29) + "Status reset" + Blanks(29) + kBar},
      {"message odd", [] { BoxMessage("Both DSR and CTS are inactive"); },
       kBar + Blanks(20) + "Both DSR and CTS are inactive" + Blanks(21) + kBar},
      {"message empty", [] { BoxMessage(""); }, kBar + Blanks(70) + kBar},
      {"message of 70 fills the inside", [] { BoxMessage(string(70, 'm')); }, kBar + string(70, 'm') + kBar},
      {"message longer than 70 keeps its first 70",
       [] { BoxMessage(string(70, 'm') + "tail"); }, kBar + string(70, 'm') + kBar},
      // Bytes from the unit are the program's own characters: kept as they are.
      {"field with control bytes", [] { BoxField("Id : ", "\x1b[2J\r\n", true); },
       "|" + Blanks(22) + "Id : \x1b[2J\r\n" + Blanks(37) + "|"},
  };
  for (const Case& c : cases) {
    // A new console for each case hides the fixture's, so that the row and cursor checks start
    // from row 1, column 1.
    platform::CaptureConsole con;
    platform::ScopedConsole installed(&con);
    c.draw();
    EXPECT_EQ(con.RawRows(), Rows{c.want}) << c.what;
    // Each function ends its own row, also when the text has run past column 72.
    EXPECT_EQ(con.CursorRow(), 2) << c.what;
    EXPECT_EQ(con.CursorCol(), 1) << c.what;
  }
}

TEST_F(Boxes, BarShowsAsLeftHalfBlock) {
  BoxRule();
  EXPECT_EQ(con_.Rows(), Rows{"▌" + Dashes(70) + "▌"});
}

TEST_F(Boxes, WholeBox) {
  BoxOpen("Status");
  BoxField("PC Baud : ", "9600", true);
  BoxField("", "", true);
  BoxMessage("ok");
  BoxClose();
  EXPECT_EQ(con_.Rows(), (Rows{
                             "/-Status" + Dashes(63) + "\\",
                             "|" + Blanks(17) + "PC Baud : 9600" + Blanks(39) + "|",
                             "|" + Blanks(70) + "|",
                             "▌" + Blanks(34) + "ok" + Blanks(34) + "▌",
                             "\\" + Dashes(70) + "/",
                         }));
}

TEST_F(Boxes, FieldRedrawnInPlaceLeavesTheLastOne) {
  ConWriteLn("before");
  // With false the cursor stays on the row, so the next field is drawn over this one; true ends
  // the row, and "after" lands below it.
  BoxField("Bytes ", "100", false);
  BoxField("Bytes ", "2000", false);
  BoxField("Bytes ", "30000", true);
  ConWriteLn("after");
  EXPECT_EQ(con_.RawRows(), (Rows{"before", "|" + Blanks(21) + "Bytes 30000" + Blanks(38) + "|", "after"}));
}

TEST_F(Boxes, FieldAfterTextOnTheRowStartsAtColumnOne) {
  ConWrite("Please wait.");
  BoxField("", "x", true);
  EXPECT_EQ(con_.RawRows(), Rows{"|" + Blanks(27) + "x" + Blanks(42) + "|"});
}

TEST_F(Boxes, StatusLine) {
  ConWriteLn("top");
  ConWrite(string(75, 'z'));
  StatusLine("Waiting for DSR");
  // The status line owns the first 70 columns: 15 letters and 55 blanks cover that many of the 75
  // z's, and the last five remain.
  EXPECT_EQ(con_.RawRows(), (Rows{"top", "Waiting for DSR" + Blanks(55) + "zzzzz"}));
  EXPECT_EQ(con_.CursorCol(), 16);
  StatusLine("");
  EXPECT_EQ(con_.RawRows(), (Rows{"top", Blanks(70) + "zzzzz"}));
  EXPECT_EQ(con_.CursorRow(), 2);
  EXPECT_EQ(con_.CursorCol(), 1);
  // The last 72 characters are a return, 70 blanks and a return; an empty text adds nothing after
  // them.
  EXPECT_EQ(con_.Output().substr(con_.Output().size() - 72), "\r" + Blanks(70) + "\r");
}

TEST_F(Boxes, StatusLineOnAFreshRowLeavesItBlank) {
  StatusLine("");
  // The 70 blanks were written, but a row of blanks alone reads back as an empty string.
  EXPECT_EQ(con_.RawRows(), Rows{""});
  EXPECT_EQ(con_.CursorCol(), 1);
  EXPECT_EQ(con_.CursorRow(), 1);
}

struct KeyCase {
  const char* what;
  const char* typed;  // as the terminal sends it
  bool wait;
  std::vector<int16_t> want;  // GetKey results in turn
};

TEST(GetKey, Codes) {
  // Letters a to z come back in upper case, while their neighbours 96 and 123 stay. An extended
  // key gives its code negated, so Up is -72. A return followed by a line feed counts as one
  // Enter, hence two 13s from three characters. Once the input has ended, a waiting call gives 27,
  // the same as Esc.
  const KeyCase cases[] = {
      {"nothing, no wait", "", false, {0, 0}},
      {"a, no wait", "a", false, {65, 0}},
      {"a, wait", "a", true, {65, 27}},
      {"z and digits", "z09+- ", true, {90, 48, 57, 43, 45, 32}},
      {"backtick and brace stay", "`{", true, {96, 123}},
      {"high bytes stay", "\xE9\xFF", true, {0xE9, 0xFF}},
      {"Enter as CR and as LF", "\r\n\n", true, {13, 13, 27}},
      {"extended keys", "\x1b[A\x1b[B\x1b[5~\x1b[6~\x1b[H\x1b[F", true, {-72, -80, -73, -81, -71, -79}},
      {"Home and End variants", "\x1b[1~\x1bOH\x1b[4~\x1bOF", true, {-71, -71, -79, -79}},
      {"lone Esc at the end", "\x1b", true, {27, 27}},
      {"end of input, no wait", "", true, {27, 27}},
  };
  for (const KeyCase& c : cases) {
    platform::CaptureConsole con;
    platform::ScopedConsole installed(&con);
    con.AddKeys(0, c.typed);
    std::vector<int16_t> got;
    // GetKey is called once for each expected result, so an entry beyond the typed keys checks
    // what an exhausted input gives.
    for (size_t i = 0; i < c.want.size(); ++i) got.push_back(GetKey(c.wait));
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(GetKey, ExtendedCodesFromTheWindowsCharacters) {
  struct Case {
    const char* what;
    // An extended key is a 0 followed by its code. The code passes through the same upper-casing
    // before it is negated: 113 - 32 = 81 gives -81.
    std::vector<uint8_t> chars;
    bool wait;
    int16_t want;
  } cases[] = {
      {"Up", {0, 72}, false, -72},
      {"Up, waiting", {0, 72}, true, -72},
      {"a second code in a..z is upper-cased: 113 is PgDn", {0, 113}, false, -81},
      {"second code 97", {0, 97}, true, -65},
      {"a second code above z stays", {0, 123}, false, -123},
      {"two zeros give 0, as no key does", {0, 0}, false, 0},
      {"q", {113}, false, 81},
  };
  for (const Case& c : cases) {
    RawChars keys(c.chars);
    platform::ScopedConsole installed(&keys);
    EXPECT_EQ(GetKey(c.wait), c.want) << c.what;
    // A second character left behind would be taken for a key of its own by the next call.
    EXPECT_EQ(keys.Left(), 0u) << c.what << ": both characters are taken";
  }
}

}  // namespace
