// The console services the program uses, over the platform's console window.
#pragma once
#include <cstdint>

#include "text/text.h"

void ConsoleInit();                // the window comes up (raw keys, restore at every exit)
void ConWrite(const Text& text);   // every byte a glyph, no line end
void ConWriteLn(const Text& text = Text());  // the text, then a line end
// A line that says what went wrong ("** ..."): written as ConWriteLn, and copied to standard
// error as copy when the screen's error lines go there too (ErrorLinesCopied).
void ConErrorLine(const Text& text);
void ConCopyError(const Text& copy);  // only the copy, for a line the screen shows its own way
void ConCarriageReturn();          // back to column 1, nothing cleared
void ConFlush();
int ConCursorRow();
void ConGotoXY(int col, int row);
bool KeyWaiting();                 // the key-waiting test; never blocks
uint8_t ReadKeyChar();             // one key character, not upper-cased; waits
