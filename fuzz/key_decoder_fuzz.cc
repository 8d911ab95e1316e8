// The key decoder: terminal bytes with fuzzer-chosen pauses between them. Every key that comes
// out is a character the window can give (an extended key is 0 and a known scan code), the
// decoder's memory stays bounded, and at end of input nothing is left waiting.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/terminal/key_decoder.h"

namespace {

bool KnownScanCode(uint8_t code) {
  switch (code) {
    case 71: case 72: case 73: case 79: case 80: case 81:
      return true;
    default:
      return false;
  }
}

void TakeAll(platform::KeyDecoder& dec) {
  while (dec.HasKey()) {
    uint8_t key = dec.TakeKey();
    if (key == 0) {
      if (!dec.HasKey() || !KnownScanCode(dec.TakeKey())) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::KeyDecoder dec;
  uint64_t now = 0;
  // Pairs of bytes: a pause in milliseconds (0..255), then the byte that arrives after it.
  for (size_t i = 0; i + 1 < size; i += 2) {
    now += static_cast<uint64_t>(data[i]) * 1000;
    dec.Settle(now);
    dec.Feed(now, data[i + 1]);
    if (dec.Queued() > 8) std::abort();  // one byte never makes more than one key
    TakeAll(dec);
  }
  dec.EndOfInput();
  if (dec.Pending()) std::abort();
  TakeAll(dec);
  return 0;
}
