// What an RFC 2217 server sends, cut into reads of fuzzer-chosen sizes. The client codec never
// crashes or grows, hands out no more data bytes than it was given, answers no more than it
// was sent (a negotiation is three bytes, its answer three at most), and reads the same
// stream the same way, data, answers and modem state, however it is cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/line/telnet_codec.h"

namespace {

using platform::telnet::Bytes;
using platform::telnet::ClientCodec;

struct Result {
  Bytes data;
  Bytes offer;  // what the client says first, before the server has said anything
  Bytes reply;
  uint8_t modem;
  bool modemKnown;
  bool comPort;
};

Result Run(const uint8_t* in, size_t n, size_t (*cut)(size_t pos, const uint8_t* in, size_t n)) {
  ClientCodec codec;
  Result r{};
  codec.Start(&r.offer);
  size_t pos = 0;
  while (pos < n) {
    size_t len = cut(pos, in, n);
    if (len == 0) len = 1;
    if (len > n - pos) len = n - pos;
    size_t before = r.data.size();
    codec.Feed(in + pos, len, &r.data, &r.reply);
    if (r.data.size() - before > len) std::abort();
    pos += len;
  }
  r.modem = codec.ModemState();
  r.modemKnown = codec.ModemStateKnown();
  r.comPort = codec.ComPortActive();
  return r;
}

size_t Whole(size_t, const uint8_t*, size_t n) { return n; }
size_t Single(size_t, const uint8_t*, size_t) { return 1; }
// Cut lengths taken from the stream itself, so the fuzzer steers the splits too.
size_t FromData(size_t pos, const uint8_t* in, size_t) { return (in[pos] & 7) + 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Result whole = Run(data, size, Whole);
  Result single = Run(data, size, Single);
  Result split = Run(data, size, FromData);
  if (whole.data != single.data || whole.data != split.data) std::abort();
  if (whole.reply != single.reply || whole.reply != split.reply) std::abort();
  if (whole.modem != single.modem || whole.modemKnown != single.modemKnown) std::abort();
  if (whole.comPort != single.comPort || whole.comPort != split.comPort) std::abort();
  if (whole.reply.size() > size) std::abort();
  return 0;
}
