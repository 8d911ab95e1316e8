// The parity codes that both device records use (the driver's and kernel32's): 0 none, 1 odd,
// 2 even, 3 mark, 4 space.
#pragma once
#include <cstdint>

namespace platform {

inline uint8_t ParityCode(char letter) {
  switch (letter) {
    case 'O': return 1;
    case 'E': return 2;
    case 'M': return 3;
    case 'S': return 4;
    default: return 0;
  }
}

// The line's parity letter for a code; `keep` for a code that is not one.
inline char ParityLetter(uint8_t code, char keep) {
  switch (code) {
    case 0: return 'N';
    case 1: return 'O';
    case 2: return 'E';
    case 3: return 'M';
    case 4: return 'S';
    default: return keep;
  }
}

}  // namespace platform
