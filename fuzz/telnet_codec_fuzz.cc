// Any server stream: the client never yields more data than it was given, answers at most
// one negotiation per three bytes, and reads the same whether the stream comes whole or cut.
#include <cstdint>
#include <cstdlib>

#include "platform/telnet_codec.h"

using namespace platform::telnet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t cut = data[0] % size;
  const uint8_t* stream = data + 1;
  const size_t n = size - 1;

  ClientCodec whole, pieces;
  Bytes offers, wholeData, wholeReply, pieceData, pieceReply;
  whole.Start(&offers);
  pieces.Start(&offers);
  whole.Feed(stream, n, &wholeData, &wholeReply);
  pieces.Feed(stream, cut, &pieceData, &pieceReply);
  pieces.Feed(stream + cut, n - cut, &pieceData, &pieceReply);

  if (wholeData.size() > n || wholeReply.size() > n) std::abort();
  if (wholeData != pieceData || wholeReply != pieceReply) std::abort();
  if (whole.ModemState() != pieces.ModemState() ||
      whole.ModemStateKnown() != pieces.ModemStateKnown() ||
      whole.ComPortActive() != pieces.ComPortActive())
    std::abort();
  return 0;
}
