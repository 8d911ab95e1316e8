// Windows only: the program's key bytes for one key record of the console, in plain types.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

struct ConsoleKey {
  bool down;
  uint16_t repeat;       // the record's repeat count (0 counts as 1)
  uint16_t virtualKey;   // VK_ code
  uint16_t scanCode;
  wchar_t character;     // 0 for a key without one (arrows, F-keys, ...)
};

// A character as itself (outside ASCII through the console's input code page, dropped when
// it has no byte there), an extended key as 0 and its scan code, repeated; nothing for a key
// released or a modifier alone.
std::string ConsoleKeyBytes(const ConsoleKey& key, unsigned codePage);

}  // namespace platform
