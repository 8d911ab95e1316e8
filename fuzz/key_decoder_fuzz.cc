// Terminal input of any shape: the decoder never yields a 0 without one of the window's
// scan codes after it, and keeps nothing waiting once the input has ended.
#include <cstdint>
#include <cstdlib>

#include "platform/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::KeyDecoder d;
  uint64_t t = 0;
  bool zero = false;
  auto check = [&] {
    while (d.HasKey()) {
      uint8_t k = d.TakeKey();
      if (zero) {
        if (k != 71 && k != 72 && k != 73 && k != 79 && k != 80 && k != 81) std::abort();
        zero = false;
      } else {
        zero = k == 0;
      }
    }
  };
  // Each input byte pair is a pause (in ms) and a byte.
  for (size_t i = 0; i + 1 < size; i += 2) {
    t += data[i] * 1000u;
    d.Feed(t, data[i + 1]);
    check();
  }
  d.EndOfInput();
  check();
  if (zero || d.Pending()) std::abort();
  return 0;
}
