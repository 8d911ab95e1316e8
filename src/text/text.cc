#include "text/text.h"

#include <cstdint>

int16_t DefaultWidth = 79;

void TextUnitInit() { DefaultWidth = 79; }

Text CutText(Text s) {
  if (s.size() > kMaxText) s.resize(kMaxText);
  return s;
}

char UpChar(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch; }

static char LowChar(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch; }

static bool IsLetter(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }

static bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }

bool IsDigit(char ch) { return static_cast<uint8_t>(ch - '0') < 10; }

namespace {

enum class Conversion { kOk, kFailed, kOutOfRange };

// The standard integer conversion: leading spaces, a sign, then decimal digits or "$" and hex
// digits, nothing after. On failure, failPos is the 1-based index of the first character it
// could not use, or the index behind the last one looked at when the text ended too early.
Conversion ConvertInt(const Text& s, int32_t& result, size_t& failPos) {
  size_t i = 0;
  size_t n = s.size();
  while (i < n && s[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < n && s[i] == '$') {
    hex = true;
    ++i;
  }
  const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
  int64_t value = 0;
  size_t digits = 0;
  for (; i < n; ++i) {
    char c = UpChar(s[i]);
    int d;
    if (IsDigit(c)) {
      d = c - '0';
    } else if (hex && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      break;
    }
    value = value * (hex ? 16 : 10) + d;
    if (value > limit) return Conversion::kOutOfRange;
    ++digits;
  }
  if (digits == 0 || i < n) {
    failPos = i + 1;
    return Conversion::kFailed;
  }
  result = static_cast<int32_t>(negative ? -value : value);
  return Conversion::kOk;
}

}  // namespace

int32_t LeadingInt(const Text& s) {
  int32_t v = 0;
  size_t failPos = 0;
  switch (ConvertInt(s, v, failPos)) {
    case Conversion::kOk: return v;
    // A number too large for 32 bits is no number at all, not the digits before the overflow.
    case Conversion::kOutOfRange: return 0;
    case Conversion::kFailed: break;
  }
  size_t ignored = 0;
  if (ConvertInt(s.substr(0, failPos - 1), v, ignored) == Conversion::kOk) return v;
  return 0;
}

Text RightStr(const Text& s, uint8_t n) {
  if (n >= s.size()) return CutText(s);
  return CutText(s.substr(s.size() - n));
}

Text LowerStr(const Text& s) {
  Text r = CutText(s);
  for (char& c : r) c = LowChar(c);
  return r;
}

Text UpperStr(const Text& s) {
  Text r = CutText(s);
  for (char& c : r) c = UpChar(c);
  return r;
}

Text Spaces(uint8_t n) { return Text(n, ' '); }

Text TitleStr(const Text& s) {
  Text r = CutText(s);
  bool prevLetter = false;
  for (char& c : r) {
    if (IsLetter(c)) {
      c = prevLetter ? LowChar(c) : UpChar(c);
      prevLetter = true;
    } else {
      prevLetter = false;
    }
  }
  return r;
}

Text StripLeading(const Text& s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return CutText(s.substr(i));
}

Text StripTrailing(const Text& s) {
  size_t n = s.size();
  while (n > 0 && IsBlank(s[n - 1])) --n;
  return CutText(s.substr(0, n));
}

static Text DigitStr(int32_t v, uint8_t digits, unsigned bits, const char* table) {
  uint32_t u = static_cast<uint32_t>(v);
  Text r(digits, '0');
  for (size_t i = digits; i > 0 && u != 0; --i) {
    r[i - 1] = table[u & ((1u << bits) - 1)];
    u >>= bits;
  }
  return CutText(r);
}

Text HexStr(int32_t v, uint8_t digits) { return DigitStr(v, digits, 4, "0123456789ABCDEF"); }

Text BinStr(int32_t v, uint8_t digits) { return DigitStr(v, digits, 1, "01"); }

// Blanks to fill T out to the width; none when T is already as long or longer.
static uint8_t PadCount(const Text& t, uint8_t width) {
  return t.size() < width ? static_cast<uint8_t>(width - t.size()) : 0;
}

Text FormatStr(const Text& spec, const Text& s) {
  Text t = CutText(s);
  uint8_t width = static_cast<uint8_t>(DefaultWidth & 0xFF);
  for (size_t i = 0; i < spec.size(); ++i) {
    switch (UpChar(spec[i])) {
      case 'S': t = StripLeading(t); break;
      case 'E': t = StripTrailing(t); break;
      case 'L': t = CutText(t + Spaces(PadCount(t, width))); break;
      case 'R': t = CutText(Spaces(PadCount(t, width)) + t); break;
      case 'C': {
        // A text longer than the width is not centred, only cut at the end.
        if (t.size() > width) break;
        uint8_t d = PadCount(t, width);
        t = CutText(Spaces(d / 2) + t + Spaces(static_cast<uint8_t>(d / 2 + 1)));
        break;
      }
      case 'W': width = static_cast<uint8_t>(LeadingInt(spec.substr(i + 1)) & 0xFF); break;
      case 'T': t = LowerStr(t); break;
      case 'U': t = UpperStr(t); break;
      case 'I': t = TitleStr(t); break;
      default: break;
    }
  }
  if (t.size() > width) t.resize(width);
  return t;
}

Text Replicate(const Text& s, uint16_t n) {
  Text r;
  if (s.empty()) return r;
  for (uint16_t i = 0; i < n && r.size() < kMaxText; ++i) r += s;
  return CutText(r);
}

Text IntStr(int32_t v) { return std::to_string(v); }

bool TestBit(uint8_t b, uint8_t n) { return n < 8 && (b & (1u << n)) != 0; }
