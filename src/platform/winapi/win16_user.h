// The pieces of the 16-bit USER that the call bridge uses. The console window is the one window
// there is: it is the only handle IsWindow knows and the only one that can take the capture.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// The console window's 16-bit handle, and the 32-bit form the 32-bit world knows it by.
constexpr uint16_t kConsoleWindow16 = 0x0AE4;
constexpr uint32_t kConsoleWindow32 = 0x00010AE4;

// Formats like wsprintf into out (at most size bytes with the terminating zero; a longer result
// is cut). Each conversion takes one word from args: %s a zero-terminated text (null gives
// "(null)"), %d and %i a signed 16-bit number, %u an unsigned one, %ld, %li and %lu their
// 32-bit forms, %% a percent sign. The length written, without the zero.
int wvsprintf(char* out, size_t size, const char* format, const uintptr_t* args);

// MessageBox styles and answers.
constexpr uint16_t MB_YESNO = 0x0004;
constexpr uint16_t MB_ICONQUESTION = 0x0020;
constexpr int16_t IDYES = 6;
constexpr int16_t IDNO = 7;

// Asks on the console: the title, then the text and "(Y/N)", and reads keys until Y or N
// (either case). End of input answers No. Only Yes/No boxes are asked; any other style is
// answered No at once, without a question nobody could answer rightly.
int16_t MessageBox(uint16_t owner, const char* text, const char* title, uint16_t style);

bool IsWindow(uint16_t window);
// Gives the mouse capture to the window: the window that had it, or 0. A handle that is no
// window changes nothing.
uint16_t SetCapture(uint16_t window);
void ReleaseCapture();

// For user32: the 16-bit window holding the capture (0 for none) and a window's 32-bit form
// (0 for a handle that is no window).
uint16_t CaptureWindow16();
uint32_t Window32FromWindow16(uint16_t window);

}  // namespace platform
