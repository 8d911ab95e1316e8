// The client's telnet parser against what servers send, and the encoder.
#include "platform/line/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace platform::telnet;

// What a client offers on connect: WILL/DO BINARY, WILL/DO SGA, WILL COM-PORT.
const Bytes kOffers = {kIac, kWill, 0, kIac, kDo, 0, kIac, kWill, 3, kIac, kDo, 3, kIac, kWill, 44};

// Plays canned server bytes into a client codec and compares four outcomes: the data passed on,
// the bytes sent back, whether COM-PORT is active and the last modem state. FeedAll drives the
// codec into a Result, whose buffers only grow, so offers and answers stand in the order they were
// sent. The codec carries its negotiation state from one chunk to the next, which is why a case
// starts with a fresh Result. The encoder tests go the other way, from values to wire bytes, and
// the last one joins both halves by parsing what was encoded.
struct Result {
  Bytes data;
  Bytes reply;  // everything the client sent: offers and answers
  ClientCodec codec;
};

// Feeds the chunks in turn; the client makes its offers first unless serverFirst.
void FeedAll(const std::vector<Bytes>& chunks, bool serverFirst, Result* r) {
  // Start appends to the same reply buffer as Feed, so its place in the sequence shows in the
  // expected bytes. With serverFirst it runs last and offers only what the answers have not
  // settled: after DO 44 and WILL 0 from the server, just WILL 0, WILL 3 and DO 3 remain.
  if (!serverFirst) r->codec.Start(&r->reply);
  for (const Bytes& c : chunks) r->codec.Feed(c.data(), c.size(), &r->data, &r->reply);
  if (serverFirst) r->codec.Start(&r->reply);
}

// Takes Bytes pieces rather than single values, so that named sequences such as kAgree can be
// mixed with literal ones in one stream.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The server's agreement to everything the client offered.
const Bytes kAgree = {kIac, kDo, 0, kIac, kWill, 0, kIac, kDo, 3, kIac, kWill, 3, kIac, kDo, 44};
// The state is written as it is, without doubling, so this must not be used for 0xFF: the parser
// would pair that byte with the IAC after it, take SE as one more value byte and never see the
// end. The 0xFF cases spell out their bytes for this reason.
Bytes Modem(uint8_t state) { return {kIac, kSb, 44, 107, state, kIac, kSe}; }

struct StreamCase {
  const char* what;
  // Chunk borders matter: each element becomes one Feed call, as if it were one read from the
  // socket.
  std::vector<Bytes> chunks;
  bool serverFirst;
  Bytes data;
  Bytes reply;
  bool active;
  // An int rather than a byte, so that -1 stays apart from 0xFF, which is a valid modem state.
  int modem;  // -1: no notification taken
};

TEST(TelnetClient, ServerStreams) {
  const StreamCase cases[] = {
      {"data with IAC IAC undoubled",
       {{'A', kIac, kIac, 'B', kIac, kNop, 'C'}},
       false,
       {'A', 0xFF, 'B', 'C'},
       kOffers,
       false,
       -1},
      {"server agrees after the offers: no second round", {kAgree}, false, {}, kOffers, true, -1},
      {"agreement in another order, split into single commands",
       {{kIac, kWill, 3}, {kIac, kDo, 44}, {kIac, kDo, 3}, {kIac, kWill, 0}, {kIac, kDo, 0}},
       false,
       {},
       kOffers,
       true,
       -1},
      {"server speaks first: answered, and not offered again",
       {{kIac, kDo, 44, kIac, kWill, 0}},
       true,
       {},
       Cat({{kIac, kWill, 44, kIac, kDo, 0}, {kIac, kWill, 0, kIac, kWill, 3, kIac, kDo, 3}}),
       true,
       -1},
      {"server offers COM-PORT by its own WILL",
       {{kIac, kWill, 44}},
       false,
       {},
       Cat({kOffers, {kIac, kDo, 44}}),
       true,
       -1},
      {"server refuses COM-PORT: its notifications do not count",
       {{kIac, kDont, 44}, Modem(0x30)},
       false,
       {},
       kOffers,
       false,
       -1},
      {"notification before the offer is ignored, after it taken",
       {Modem(0x30), kAgree, Modem(0xB0)},
       false,
       {},
       kOffers,
       true,
       0xB0},
      {"later notifications replace earlier ones",
       {kAgree, Modem(0xB0), Modem(0x20)},
       false,
       {},
       kOffers,
       true,
       0x20},
      {"modem state 0xFF arrives doubled",
       {kAgree, {kIac, kSb, 44, 107, kIac, kIac, kIac, kSe}},
       false,
       {},
       kOffers,
       true,
       0xFF},
      {"replies and echoed client codes are not modem states",
       {kAgree,
        {kIac, kSb, 44, 105, 8, kIac, kSe},
        {kIac, kSb, 44, 7, 0x30, kIac, kSe},
        {kIac, kSb, 44, 11, 0xB0, kIac, kSe}},
       false,
       {},
       kOffers,
       true,
       -1},
      {"subnegotiation split across reads, data around it",
       {Cat({kAgree, {'x', kIac, kSb, 44}}), {107}, {0x10, kIac}, {kSe, 'y'}},
       false,
       {'x', 'y'},
       kOffers,
       true,
       0x10},
      {"unknown options refused both ways, echo too",
       {{kIac, kWill, 24, kIac, kDo, 24, kIac, kWill, 1, kIac, kDo, 31}},
       false,
       {},
       Cat({kOffers, {kIac, kDont, 24, kIac, kWont, 24, kIac, kDont, 1, kIac, kWont, 31}}),
       false,
       -1},
      {"repeated agreement is not answered (no negotiation loop)",
       {kAgree, kAgree, {kIac, kWill, 0, kIac, kDo, 44}},
       false,
       {},
       kOffers,
       true,
       -1},
      {"server turning BINARY off is acknowledged once",
       {kAgree, {kIac, kWont, 0, kIac, kWont, 0}},
       false,
       {},
       Cat({kOffers, {kIac, kDont, 0}}),
       true,
       -1},
      {"subnegotiation of another option is ignored, IAC IAC inside it kept in step",
       {{kIac, kSb, 24, 1, kIac, kIac, kIac, kSe, 'z'}},
       false,
       {'z'},
       kOffers,
       false,
       -1},
      {"an abandoned subnegotiation gives way to the next command",
       {kAgree, {kIac, kSb, 44, 107, 0x30, kIac, kWill, 24, 'q'}},
       false,
       {'q'},
       Cat({kOffers, {kIac, kDont, 24}}),
       true,
       -1},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.what);
    Result r;
    FeedAll(c.chunks, c.serverFirst, &r);
    EXPECT_EQ(r.data, c.data);
    EXPECT_EQ(r.reply, c.reply);
    EXPECT_EQ(r.codec.ComPortActive(), c.active);
    // Checked in both directions, so a case with -1 fails if a notification was taken that should
    // have been ignored, for example one that came before COM-PORT was agreed.
    EXPECT_EQ(r.codec.ModemStateKnown(), c.modem >= 0);
    if (c.modem >= 0) {
      EXPECT_EQ(r.codec.ModemState(), c.modem);
    }
  }
}

// Every way of cutting one stream in two gives what the whole stream gives.
TEST(TelnetClient, AnySplitPointGivesTheSameResult) {
  // 47 bytes holding the sequences a cut can damage: IAC IAC in data and in a subnegotiation,
  // three-byte commands, and a subnegotiation's start and end. The modem states 0x30, 0xFF and
  // 0x90 differ, so a lost last notification would show.
  const Bytes stream = Cat({{'a', kIac, kIac},
                            kAgree,
                            {'b'},
                            Modem(0x30),
                            {kIac, kSb, 44, 107, kIac, kIac, kIac, kSe},
                            {kIac, kWill, 24, 'c'},
                            Modem(0x90),
                            {kIac, kIac}});
  Result whole;
  FeedAll({stream}, false, &whole);
  // The uncut run is the reference for the 48 cuts below, so it is first checked against literal
  // values; otherwise both sides could be wrong in the same way.
  ASSERT_EQ(whole.data, (Bytes{'a', 0xFF, 'b', 'c', 0xFF}));
  ASSERT_EQ(whole.codec.ModemState(), 0x90);
  // Both ends are included: cut 0 and cut 47 make one chunk empty, so Feed is also called with
  // size 0.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    Result r;
    FeedAll(
        {Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)),
         Bytes(stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end())},
        false, &r);
    EXPECT_EQ(r.data, whole.data);
    EXPECT_EQ(r.reply, whole.reply);
    EXPECT_EQ(r.codec.ModemState(), whole.codec.ModemState());
  }
}

// A subnegotiation that never ends swallows what follows but keeps only its first bytes;
// when it ends at last, what it kept still counts, and data flows again.
TEST(TelnetClient, OversizeSubnegotiationIsCutNotStored) {
  Result r;
  // The subnegotiation is left open after its first value byte, 0x20, which is the state expected
  // once the end arrives.
  FeedAll({kAgree, {kIac, kSb, 44, 107, 0x20}}, false, &r);
  const Bytes junk(100000, 0x55);
  // 50 times 100000 is five million bytes inside the open subnegotiation. 0x55 is not IAC, so none
  // of them can end it.
  for (int i = 0; i < 50; ++i) r.codec.Feed(junk.data(), junk.size(), &r.data, &r.reply);
  EXPECT_TRUE(r.data.empty());
  // A state counts only when IAC SE closes the subnegotiation, although 0x20 arrived long before.
  EXPECT_FALSE(r.codec.ModemStateKnown());
  const Bytes end = {kIac, kSe, 'k'};
  r.codec.Feed(end.data(), end.size(), &r.data, &r.reply);
  EXPECT_EQ(r.data, Bytes{'k'});
  EXPECT_EQ(r.codec.ModemState(), 0x20);
  EXPECT_EQ(r.reply, kOffers);
}

TEST(TelnetEncoder, DoublesEveryIac) {
  struct Case {
    const char* what;
    // Filled by a lambda called on the spot, because the encoders append to a buffer instead of
    // returning one.
    Bytes wire;
    Bytes expected;
  } cases[] = {
      {"data",
       [] {
         // Four bytes become seven: the three 0xFF are doubled and 0x80 stays single.
         Bytes o;
         const uint8_t d[] = {0xFF, 0x80, 0xFF, 0xFF};
         EncodeData(d, 4, &o);
         return o;
       }(),
       {0xFF, 0xFF, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"SET-BAUDRATE 57600, big-endian",
       [] {
         // 57600 is 0xE100, so the four value bytes are 00 00 E1 00, high byte first.
         Bytes o;
         EncodeBaud(kSetBaudrate, 57600, &o);
         return o;
       }(),
       {kIac, kSb, 44, 1, 0x00, 0x00, 0xE1, 0x00, kIac, kSe}},
      {"a baud with 0xFF in its value",
       [] {
         // The value bytes 00 01 FF FF grow to six on the wire. Only the value is doubled; the IAC
         // of the opening and closing pairs stays single.
         Bytes o;
         EncodeBaud(kSetBaudrate, 0x0001FFFF, &o);
         return o;
       }(),
       {kIac, kSb, 44, 1, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, kIac, kSe}},
      {"SET-CONTROL DTR off",
       [] {
         Bytes o;
         EncodeComPort(kSetControl, kControlDtrOff, &o);
         return o;
       }(),
       {kIac, kSb, 44, 5, 9, kIac, kSe}},
      {"modem state reply 0xFF",
       [] {
         // The sum is 107, the command byte that Modem writes, so this is the wire form of the
         // doubled 0xFF notification in the client's table.
         Bytes o;
         EncodeComPort(kServerReply + kNotifyModemstate, 0xFF, &o);
         return o;
       }(),
       {kIac, kSb, 44, 107, 0xFF, 0xFF, kIac, kSe}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.wire, c.expected);
  }
}

// What the encoder writes, the parser reads back unchanged: every byte value in data and
// in a subnegotiation value.
class Collect : public Sink {
 public:
  void OnData(uint8_t b) override { data.push_back(b); }
  void OnOption(uint8_t, uint8_t) override { ++options; }
  // The command byte is part of v, so sub begins with it and the value follows from index 1. A
  // further subnegotiation would replace the one held.
  void OnSubneg(uint8_t option, const uint8_t* v, size_t n) override {
    subOption = option;
    sub.assign(v, v + n);
  }
  Bytes data, sub;
  // Counts negotiation commands, to show that no encoded byte was mistaken for one.
  int options = 0;
  int subOption = -1;
};

TEST(TelnetEncoder, ParserReadsBackWhatTheEncoderWrote) {
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
  Bytes wire;
  EncodeData(all.data(), all.size(), &wire);
  // 0xF0 and 0xFA are the codes of SE and SB. Undoubled, the closing FF FA would read as a new IAC
  // SB inside the value.
  const Bytes value = {0xFF, 0x00, 0xF0, 0xFF, 0xFA};
  // Appended to the same wire, so the parser must also pass from plain data into a subnegotiation
  // within one Feed.
  EncodeComPort(kSetBaudrate, value.data(), value.size(), &wire);
  // The bare parser needs no agreement on option 44 before it reports a subnegotiation;
  // ClientCodec is what ignores notifications until then.
  Parser p;
  Collect c;
  p.Feed(wire.data(), wire.size(), c);
  EXPECT_EQ(c.data, all);
  EXPECT_EQ(c.options, 0);
  EXPECT_EQ(c.subOption, 44);
  EXPECT_EQ(c.sub, Cat({{kSetBaudrate}, value}));
  // Skips the command byte and reads four bytes, FF 00 F0 FF; the fifth, 0xFA, is left out of the
  // number.
  EXPECT_EQ(DecodeBaud(c.sub.data() + 1), 0xFF00F0FFu);
}

}  // namespace
