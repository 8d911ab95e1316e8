// The text unit against its examples and edge cases, one table.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "text/text.h"

namespace {

using std::string;

// Checks the text functions by comparing strings: a row of the table holds a call and the text it
// should give, and B, N and C turn bool, integer and character results into that common form. The
// calls are stored as functions and run one after another in the closing loop. FormatStr depends
// on a global starting width, so the tests share that state, and TextUnitInit must set it before
// the table is run and again after a test has changed it.
string B(bool b) { return b ? "true" : "false"; }
string N(int32_t v) { return std::to_string(v); }
// Goes through uint8_t so that characters above 127 print as 128 to 255. '\xE1' gives 225; where
// char is signed, a direct conversion would give -31.
string C(char c) { return N(static_cast<uint8_t>(c)); }

struct Case {
  const char* what;
  // Runs only when the loop calls it, so building the table calls none of the tested functions and
  // a row sees the default width as it stands at that moment.
  std::function<string()> got;
  // Compared as a whole, so blanks at either end count; for the padded FormatStr rows they are the
  // point of the check.
  string want;
};

// The LeadingInt rows fix its order of reading: blanks are skipped but a tab is not, then comes a
// sign, then $ for hex, so "-$10" is -16. Reading stops at the first character that does not fit,
// and no digits at all gives 0. A number outside the 32-bit range also gives 0 and is not clamped:
// 2147483647 is returned, 2147483648 is not. A caller therefore cannot tell such input from a real
// zero.
TEST(TextUnit, ExamplesAndEdgeCases) {
  // Sets the starting width to 79, which the row without a W relies on: 100 characters are cut to
  // 79. Without this call the result would hang on whatever ran before.
  TextUnitInit();
  // FormatStr applies its letters from left to right. "W4,L,W6,R" pads "a" to four on the right,
  // then to six on the left, giving two blanks, a, three blanks. Centring puts the odd blank on
  // the right: 29 characters in 70 leave 41, split 20 and 21. Widths use the low 8 bits, so 300
  // becomes 44 and -1 becomes 255, and a W without a number means 0 and leaves nothing. Text that
  // is too long keeps its first characters, even under R. HexStr and BinStr keep the low digits
  // instead: 300 is 12C in hex, and two digits give "2C".
  const Case cases[] = {
      // UpChar and IsDigit: only a..z and 0..9, nothing around them.
      {"UpChar a", [] { return C(UpChar('a')); }, "65"},
      {"UpChar z", [] { return C(UpChar('z')); }, "90"},
      {"UpChar 96", [] { return C(UpChar(96)); }, "96"},
      {"UpChar 123", [] { return C(UpChar(123)); }, "123"},
      {"UpChar 5", [] { return C(UpChar('5')); }, "53"},
      {"UpChar 0xE1", [] { return C(UpChar('\xE1')); }, "225"},
      {"UpChar 0xFF", [] { return C(UpChar('\xFF')); }, "255"},
      {"IsDigit 0", [] { return B(IsDigit('0')); }, "true"},
      {"IsDigit 9", [] { return B(IsDigit('9')); }, "true"},
      {"IsDigit /", [] { return B(IsDigit('/')); }, "false"},
      {"IsDigit :", [] { return B(IsDigit(':')); }, "false"},
      {"IsDigit 0xB0", [] { return B(IsDigit('\xB0')); }, "false"},
      // LeadingInt: the number at the start, the rest ignored.
      {"LeadingInt 19200,7N", [] { return N(LeadingInt("19200,7N")); }, "19200"},
      {"LeadingInt 70,C", [] { return N(LeadingInt("70,C")); }, "70"},
      {"LeadingInt ' 42 '", [] { return N(LeadingInt(" 42 ")); }, "42"},
      {"LeadingInt $1F", [] { return N(LeadingInt("$1F")); }, "31"},
      {"LeadingInt $ff", [] { return N(LeadingInt("$ff")); }, "255"},
      {"LeadingInt -$10", [] { return N(LeadingInt("-$10")); }, "-16"},
      {"LeadingInt 12abc", [] { return N(LeadingInt("12abc")); }, "12"},
      {"LeadingInt abc", [] { return N(LeadingInt("abc")); }, "0"},
      {"LeadingInt empty", [] { return N(LeadingInt("")); }, "0"},
      {"LeadingInt blanks", [] { return N(LeadingInt("   ")); }, "0"},
      {"LeadingInt -", [] { return N(LeadingInt("-")); }, "0"},
      {"LeadingInt +", [] { return N(LeadingInt("+")); }, "0"},
      {"LeadingInt $", [] { return N(LeadingInt("$")); }, "0"},
      {"LeadingInt 7N", [] { return N(LeadingInt("7N")); }, "7"},
      {"LeadingInt -12x", [] { return N(LeadingInt("-12x")); }, "-12"},
      {"LeadingInt +5", [] { return N(LeadingInt("+5")); }, "5"},
      {"LeadingInt tab first", [] { return N(LeadingInt("\t5")); }, "0"},
      {"LeadingInt 9600 tab", [] { return N(LeadingInt("9600\t")); }, "9600"},
      {"LeadingInt max", [] { return N(LeadingInt("2147483647")); }, "2147483647"},
      {"LeadingInt min", [] { return N(LeadingInt("-2147483648")); }, "-2147483648"},
      {"LeadingInt too large", [] { return N(LeadingInt("2147483648")); }, "0"},
      {"LeadingInt too large, tail", [] { return N(LeadingInt("99999999999,x")); }, "0"},
      {"LeadingInt hex too large", [] { return N(LeadingInt("$100000000")); }, "0"},
      // RightStr.
      {"RightStr abc 5", [] { return RightStr("abc", 5); }, "abc"},
      {"RightStr abc 0", [] { return RightStr("abc", 0); }, ""},
      {"RightStr abc 2", [] { return RightStr("abc", 2); }, "bc"},
      // Case changes touch letters only.
      {"LowerStr", [] { return LowerStr("AbZ@[\xC9"); }, "abz@[\xC9"},
      {"UpperStr", [] { return UpperStr("aBz`{\xE9"); }, "ABZ`{\xE9"},
      {"Spaces 0", [] { return Spaces(0); }, ""},
      {"Spaces 3", [] { return Spaces(3); }, "   "},
      // TitleStr.
      {"TitleStr mc neil", [] { return TitleStr("mc neil 2nd TEST"); }, "Mc Neil 2Nd Test"},
      {"TitleStr HELLO WORLD", [] { return TitleStr("HELLO WORLD"); }, "Hello World"},
      {"TitleStr x1y", [] { return TitleStr("x1y"); }, "X1Y"},
      {"TitleStr after 0xE9", [] { return TitleStr("\xE9x"); }, "\xE9X"},
      // Strips: blanks and tabs only.
      {"StripLeading", [] { return StripLeading(" \t a b "); }, "a b "},
      {"StripLeading blanks only", [] { return StripLeading(" \t "); }, ""},
      {"StripTrailing", [] { return StripTrailing("\ta \t"); }, "\ta"},
      {"StripTrailing keeps CR", [] { return StripTrailing("a\r"); }, "a\r"},
      // HexStr and BinStr: exactly N digits.
      {"HexStr 10,2", [] { return HexStr(10, 2); }, "0A"},
      {"HexStr 300,2", [] { return HexStr(300, 2); }, "2C"},
      {"HexStr -1,4", [] { return HexStr(-1, 4); }, "FFFF"},
      {"HexStr -1,8", [] { return HexStr(-1, 8); }, "FFFFFFFF"},
      {"HexStr 0,0", [] { return HexStr(0, 0); }, ""},
      {"HexStr 255,10", [] { return HexStr(255, 10); }, "00000000FF"},
      {"HexStr 0xABCDEF,6", [] { return HexStr(0xABCDEF, 6); }, "ABCDEF"},
      {"HexStr 255 digits", [] { return N(static_cast<int32_t>(HexStr(-1, 255).size())); }, "255"},
      {"BinStr 5,8", [] { return BinStr(5, 8); }, "00000101"},
      {"BinStr -1,3", [] { return BinStr(-1, 3); }, "111"},
      {"BinStr 0x80000000,1", [] { return BinStr(INT32_MIN, 1); }, "0"},
      // FormatStr.
      {"FormatStr W70,C", [] { return FormatStr("W70,C", "Status reset"); },
       string(29, ' ') + "Status reset" + string(29, ' ')},
      {"FormatStr W70,C odd", [] { return FormatStr("W70,C", "Both DSR and CTS are inactive"); },
       string(20, ' ') + "Both DSR and CTS are inactive" + string(21, ' ')},
      {"FormatStr W70,C empty", [] { return FormatStr("W70,C", ""); }, string(70, ' ')},
      {"FormatStr W10,R", [] { return FormatStr("W10,R", "42"); }, "        42"},
      {"FormatStr W8,S,U,L", [] { return FormatStr("W8,S,U,L", "  ab c"); }, "AB C    "},
      {"FormatStr no W cuts to 79", [] { return FormatStr("", string(100, 'y')); }, string(79, 'y')},
      {"FormatStr W at end", [] { return FormatStr("U,W", "abc"); }, ""},
      {"FormatStr u", [] { return FormatStr("u", "abc"); }, "ABC"},
      {"FormatStr W5", [] { return FormatStr("W5", "abcdefgh"); }, "abcde"},
      {"FormatStr W300 is W44", [] { return FormatStr("W300,L", "a"); }, "a" + string(43, ' ')},
      {"FormatStr W-1 is W255", [] { return FormatStr("W-1,L", "a"); }, "a" + string(254, ' ')},
      {"FormatStr W255,C", [] { return FormatStr("W255,C", "ab"); },
       string(126, ' ') + "ab" + string(127, ' ')},
      {"FormatStr t,i", [] { return FormatStr("T,I", "HELLO there"); }, "Hello There"},
      {"FormatStr s,e", [] { return FormatStr("S,E", " \tx y\t "); }, "x y"},
      {"FormatStr longer than width C", [] { return FormatStr("W3,C", "abcdef"); }, "abc"},
      {"FormatStr longer than width R", [] { return FormatStr("W3,R", "abcdef"); }, "abc"},
      {"FormatStr longer than width L", [] { return FormatStr("W3,L", "abcdef"); }, "abc"},
      // W only changes the width for the letters after it.
      {"FormatStr L then W", [] { return FormatStr("W4,L,W6,R", "a"); }, "  a   "},
      {"FormatStr digits after W do nothing", [] { return FormatStr("W12", "ab"); }, "ab"},
      // Replicate, IntStr, TestBit.
      {"Replicate - 300", [] { return Replicate("-", 300); }, string(255, '-')},
      {"Replicate ab 3", [] { return Replicate("ab", 3); }, "ababab"},
      {"Replicate ab 200", [] { return N(static_cast<int32_t>(Replicate("ab", 200).size())); }, "255"},
      {"Replicate x 0", [] { return Replicate("x", 0); }, ""},
      {"Replicate empty", [] { return Replicate("", 65535); }, ""},
      {"IntStr 0", [] { return IntStr(0); }, "0"},
      {"IntStr -1", [] { return IntStr(-1); }, "-1"},
      {"IntStr min", [] { return IntStr(INT32_MIN); }, "-2147483648"},
      {"IntStr 19200", [] { return IntStr(19200); }, "19200"},
      {"TestBit 0x10,4", [] { return B(TestBit(0x10, 4)); }, "true"},
      {"TestBit 0x10,3", [] { return B(TestBit(0x10, 3)); }, "false"},
      {"TestBit 0x80,7", [] { return B(TestBit(0x80, 7)); }, "true"},
      {"TestBit 0xFF,8", [] { return B(TestBit(0xFF, 8)); }, "false"},
      // Results never grow beyond 255.
      {"CutText", [] { return N(static_cast<int32_t>(CutText(string(300, 'c')).size())); }, "255"},
      {"UpperStr cuts", [] { return N(static_cast<int32_t>(UpperStr(string(300, 'c')).size())); }, "255"},
  };
  // The row's name is added to the failure message, since the line number is the same for the
  // whole table. EXPECT lets the rows after a failed one still run.
  for (const Case& c : cases) EXPECT_EQ(c.got(), c.want) << c.what;
}

// DefaultWidth is FormatStr's starting width, by its low 8 bits.
TEST(TextUnit, DefaultWidthStartsEveryFormat) {
  // 0x0105 is 261, and its low 8 bits are 5. A width taken from the full value would pad far
  // beyond the three blanks expected next.
  DefaultWidth = 0x0105;
  // EXPECT and not ASSERT: a failure here must not leave the test before the width is put back, or
  // later tests would start from 5.
  EXPECT_EQ(FormatStr("L", "ab"), "ab   ");
  // Puts the global back for the tests that follow and serves as the check that initialising again
  // overrides a changed width.
  TextUnitInit();
  EXPECT_EQ(DefaultWidth, 79);
  // 78 blanks and one character make 79, so the restored width is also the one FormatStr really
  // uses, not just the value the variable shows.
  EXPECT_EQ(FormatStr("R", "x"), string(78, ' ') + "x");
}

}  // namespace
