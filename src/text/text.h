// The program's own text unit: short texts of 0 to 255 8-bit characters, character tests,
// case changes, trimming, number-to-text conversion and format-by-spec.
#pragma once
#include <cstdint>
#include <string>

using Text = std::string;  // 0..255 bytes; every routine here cuts its result to 255

constexpr size_t kMaxText = 255;

extern int16_t DefaultWidth;  // FormatStr's starting width; 79 from start-up on
void TextUnitInit();          // sets DefaultWidth to 79

Text CutText(Text s);  // the first 255 characters

char UpChar(char ch);
bool IsDigit(char ch);
int32_t LeadingInt(const Text& s);
Text RightStr(const Text& s, uint8_t n);
Text LowerStr(const Text& s);
Text UpperStr(const Text& s);
Text Spaces(uint8_t n);
Text TitleStr(const Text& s);
Text StripLeading(const Text& s);
Text StripTrailing(const Text& s);
Text HexStr(int32_t v, uint8_t digits);
Text BinStr(int32_t v, uint8_t digits);
Text FormatStr(const Text& spec, const Text& s);
Text Replicate(const Text& s, uint16_t n);
Text IntStr(int32_t v);
bool TestBit(uint8_t b, uint8_t n);
