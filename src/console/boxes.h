// Framed boxes 72 characters wide, the status line and single-key input.
#pragma once
#include <cstdint>

#include "text/text.h"

// Extended key codes that GetKey returns (negated scan codes).
constexpr int16_t kKeyHome = -71;
constexpr int16_t kKeyUp = -72;
constexpr int16_t kKeyPgUp = -73;
constexpr int16_t kKeyEnd = -79;
constexpr int16_t kKeyDown = -80;
constexpr int16_t kKeyPgDn = -81;
constexpr int16_t kKeyEnter = 13;
constexpr int16_t kKeyEsc = 27;
constexpr int16_t kKeySpace = 32;

constexpr uint8_t kBarByte = 0xDD;

void BoxOpen(const Text& title);
void BoxClose();
void BoxField(const Text& label, const Text& value, bool endLine);
void BoxRule();
void BoxMessage(const Text& text);
// A field or message that says what went wrong: shown as BoxField or BoxMessage, and copied to
// standard error with the box's title in front ("Downloading data: Last error = No ACK") when
// the screen's error lines go there too.
void BoxErrorField(const Text& label, const Text& value);
void BoxErrorMessage(const Text& text);
void StatusLine(const Text& text);
int16_t GetKey(bool wait);
