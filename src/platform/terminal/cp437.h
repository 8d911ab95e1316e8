// The console's character set: each of the program's 8-bit characters shown as its glyph in
// the PC's code page 437, as UTF-8. The control range shows as the PC's graphic glyphs, so no
// byte written can move the terminal's cursor or start an escape sequence.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The UTF-8 form of the glyph of byte b.
std::string_view Cp437Glyph(uint8_t b);
// Every byte of bytes as its glyph.
std::string Cp437ToUtf8(std::string_view bytes);

}  // namespace platform
