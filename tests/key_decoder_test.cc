// Terminal bytes into window key characters, and GetKey's codes over them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "console/boxes.h"
#include "testkit/capture_console.h"
#include "platform/terminal/key_decoder.h"
#include "platform/time/time_source.h"
#include "testkit/virtual_time.h"
#include "raw_chars.h"
#include "testkit/console_testing.h"
#include "testkit/time_testing.h"

namespace {

using Keys = std::vector<int>;
using platform::KeyDecoder;

// Takes out what is complete and leaves a sequence still in progress inside the decoder. An
// extended key comes out as two entries, 0 and then its scan code.
Keys Drain(KeyDecoder& d) {
  Keys k;
  while (d.HasKey()) k.push_back(d.TakeKey());
  return k;
}

// Everything arriving at once, then the end of input.
Keys DecodeAll(const std::string& bytes) {
  // All bytes carry time 0, so no pause can pass between them. What is still open is decided by
  // the end of input alone: a lone Esc becomes a key, a started sequence is dropped.
  KeyDecoder d;
  d.Feed(0, bytes);
  d.EndOfInput();
  return Drain(d);
}

TEST(KeyDecoder, Sequences) {
  struct Case {
    const char* what;
    std::string bytes;
    Keys want;
  };
  // An Esc that does not start a sequence is a key of its own, and the byte after it is decoded
  // afresh. A dropped sequence is consumed up to its final byte, so the 'z' or 'k' behind it must
  // come through. A control byte breaks a sequence off and still counts as a key.
  const Case cases[] = {
      {"plain, case kept", "aZ1 ", {'a', 'Z', '1', ' '}},
      {"Up", "\x1b[A", {0, 72}},
      {"Down", "\x1b[B", {0, 80}},
      {"PgUp", "\x1b[5~", {0, 73}},
      {"PgDn", "\x1b[6~", {0, 81}},
      {"Home CSI H", "\x1b[H", {0, 71}},
      {"Home CSI 1~", "\x1b[1~", {0, 71}},
      {"Home SS3 H", "\x1bOH", {0, 71}},
      {"End CSI F", "\x1b[F", {0, 79}},
      {"End CSI 4~", "\x1b[4~", {0, 79}},
      {"End SS3 F", "\x1bOF", {0, 79}},
      {"Up in cursor-key mode", "\x1bOA", {0, 72}},
      {"keys around a sequence", "x\x1b[Ay", {'x', 0, 72, 'y'}},
      {"CR is Enter", "\r", {13}},
      {"LF is Enter", "\n", {13}},
      {"CR LF is one Enter", "\r\n", {13}},
      {"LF LF is two", "\n\n", {13, 13}},
      {"LF CR is two", "\n\r", {13, 13}},
      {"CR x LF is two", "\rx\n", {13, 'x', 13}},
      {"NUL dropped", std::string("a\0b", 3), {'a', 'b'}},
      {"lone Esc at the end", "\x1b", {27}},
      {"Esc Esc", "\x1b\x1b", {27, 27}},
      {"Esc then a sequence", "\x1b\x1b[B", {27, 0, 80}},
      {"Esc then a letter", "\x1bq", {27, 'q'}},
      {"Esc then Enter", "\x1b\n", {27, 13}},
      {"Esc then a high byte", "\x1b\xE9", {27, 0xE9}},
      // Sequences with no key are dropped whole.
      {"Right dropped", "\x1b[C", {}},
      {"Insert dropped", "\x1b[2~", {}},
      {"F5 dropped", "\x1b[15~z", {'z'}},
      {"modified Up dropped", "\x1b[1;5A", {}},
      {"SS3 F1 dropped", "\x1bOPk", {'k'}},
      {"Linux console F1 dropped", "\x1b[[Ak", {'k'}},
      {"overlong sequence skipped to its end", "\x1b[" + std::string(40, '1') + "~k", {'k'}},
      {"control byte ends a sequence", "\x1b[1\x01", {1}},
      {"Esc inside a sequence starts another", "\x1b[1\x1b[A", {0, 72}},
      {"partial CSI at the end", "\x1b[", {}},
      {"partial SS3 at the end", "\x1bO", {}},
      {"partial 5~ at the end", "\x1b[5", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeAll(c.bytes), c.want) << c.what;
}

// No prefix of a sequence leaks a byte when the input ends inside it.
TEST(KeyDecoder, EveryTruncatedSequenceLeaksNothing) {
  for (std::string seq : {"\x1b[A", "\x1b[5~", "\x1b[1;5A", "\x1bOH", "\x1b[[A", "\x1b[15~"}) {
    // Starts at two bytes, because an Esc alone is a key and would rightly give 27.
    for (size_t n = 2; n < seq.size(); ++n)
      EXPECT_EQ(DecodeAll(seq.substr(0, n)), Keys{}) << seq.substr(1) << " cut to " << n;
  }
}

// The pause is over at the deadline itself: one microsecond earlier Settle gives no key, at the
// exact time it gives 27. With nothing pending the deadline is UINT64_MAX, so nobody wakes up for
// it.
TEST(KeyDecoder, LoneEscIsToldByThePause) {
  KeyDecoder d;
  d.Feed(1000, "\x1b");
  EXPECT_TRUE(d.Pending());
  EXPECT_EQ(d.DeadlineUs(), 1000 + KeyDecoder::kEscPauseUs);
  d.Settle(1000 + KeyDecoder::kEscPauseUs - 1);
  EXPECT_FALSE(d.HasKey());
  d.Settle(1000 + KeyDecoder::kEscPauseUs);
  EXPECT_EQ(Drain(d), Keys{27});
  EXPECT_FALSE(d.Pending());
  EXPECT_EQ(d.DeadlineUs(), UINT64_MAX);
}

// Settle is not called here, so Feed itself must apply a pause that has passed before it looks at
// the new byte. A gap of p - 1 still joins "[A" to the Esc, a gap of p makes three separate keys.
// A stalled "\x1b[5" yields nothing, and its late '~' is an ordinary character.
TEST(KeyDecoder, Arrivals) {
  struct Arrival {
    uint64_t atUs;
    std::string bytes;
  };
  struct Case {
    const char* what;
    std::vector<Arrival> arrivals;
    Keys want;
  };
  const uint64_t p = KeyDecoder::kEscPauseUs;
  const Case cases[] = {
      {"split inside the pause", {{0, "\x1b"}, {p - 1, "[A"}}, {0, 72}},
      {"split byte by byte", {{0, "\x1b"}, {10000, "["}, {20000, "5"}, {30000, "~"}}, {0, 73}},
      {"'[' just at the pause", {{0, "\x1b"}, {p, "[A"}}, {27, '[', 'A'}},
      {"'[' late", {{0, "\x1b"}, {p + 10000, "[A"}}, {27, '[', 'A'}},
      {"a sequence that stalls is dropped", {{0, "\x1b[5"}, {p + 5000, "~x"}}, {'~', 'x'}},
      {"Esc, pause, Esc", {{0, "\x1b"}, {2 * p, "\x1b"}}, {27, 27}},
  };
  for (const Case& c : cases) {
    KeyDecoder d;
    for (const Arrival& a : c.arrivals) d.Feed(a.atUs, a.bytes);
    d.EndOfInput();
    EXPECT_EQ(Drain(d), c.want) << c.what;
  }
}

// Whatever comes in, a 0 is only ever the start of one of the window's extended keys.
TEST(KeyDecoder, RandomInputYieldsOnlyWholeKeys) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(12345);
  // The length is given because a zero byte stands inside the text. 29 covers the 28 characters
  // written and the closing zero, so zero comes up twice as often as any other byte.
  const std::string alphabet("\x1b[O~0123456789;ABCDFHqx\r\n\0\x7f\xe9", 29);
  for (int round = 0; round < 2000; ++round) {
    KeyDecoder d;
    uint64_t t = 0;
    Keys out;
    for (int i = 0; i < 30; ++i) {
      // Time moves on in about one step of three, by up to 79999 microseconds, so gaps shorter and
      // longer than the pause both occur.
      t += rng() % 3 == 0 ? rng() % 80000 : 0;
      d.Feed(t, static_cast<uint8_t>(alphabet[rng() % alphabet.size()]));
      for (int k : Drain(d)) out.push_back(k);
    }
    d.EndOfInput();
    for (int k : Drain(d)) out.push_back(k);
    EXPECT_FALSE(d.Pending());
    // A zero in the input is dropped, so a zero in the output must open an extended key. It needs
    // a follower, and the index moves past that follower so that it is not checked as a key
    // itself.
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] != 0) continue;
      ASSERT_LT(i + 1, out.size()) << "round " << round;
      int scan = out[++i];
      EXPECT_TRUE(scan == 71 || scan == 72 || scan == 73 || scan == 79 || scan == 80 || scan == 81)
          << "round " << round << " scan " << scan;
    }
  }
}

// Keys played at virtual times: the waiting GetKey moves time on to them.
class TimedKeys : public ::testing::Test {
 protected:
  void SetUp() override { vt_.AddActor(&con_); }
  void TearDown() override { vt_.RemoveActor(&con_); }
  platform::VirtualTime vt_;
  platform::CaptureConsole con_;
  // Declared after the clock and the console they point to, so they are destroyed first.
  platform::ScopedTimeSource timeSource_{&vt_};
  platform::ScopedConsole installed_{&con_};
};

// A GetKey that does not wait still spends the Esc pause, since it cannot tell yet whether a
// sequence follows. The next one returns 0 at once, because 'a' is not due before 200000. After
// the end of input the waiting form returns 27, so a caller is not left hanging.
TEST_F(TimedKeys, LoneEscAfterThePauseThenLaterKeys) {
  con_.AddKeys(0, "\x1b");
  con_.AddKeys(200000, "a");
  // The key test waits out the pause of the Esc it has read, then answers with it.
  EXPECT_EQ(GetKey(false), 27);
  EXPECT_EQ(vt_.NowUs(), KeyDecoder::kEscPauseUs);
  EXPECT_EQ(GetKey(false), 0);
  EXPECT_EQ(GetKey(true), 'A');
  EXPECT_EQ(vt_.NowUs(), 200000u);
  EXPECT_TRUE(con_.InputEnded());
  EXPECT_EQ(GetKey(false), 0);
  EXPECT_EQ(GetKey(true), 27);
  EXPECT_EQ(vt_.NowUs(), 200000u);  // the end of input is not waited for
}

// The fixed times need a pause above 20000 and of at most 60000 microseconds: the first gap must
// join into PgDn, the second must split into three keys. The last 27 comes from the end of input.
TEST_F(TimedKeys, SequenceSplitAcrossArrivals) {
  con_.AddKeys(1000, "\x1b[");
  con_.AddKeys(21000, "6~");
  con_.AddKeys(500000, "\x1b");
  con_.AddKeys(560000, "[B");
  EXPECT_EQ(GetKey(true), kKeyPgDn);
  EXPECT_EQ(vt_.NowUs(), 21000u);
  EXPECT_EQ(GetKey(true), 27);
  EXPECT_EQ(GetKey(true), '[');
  EXPECT_EQ(GetKey(true), 'B');
  EXPECT_EQ(GetKey(true), 27);
}

// Keys with equal times keep the order in which they were added: "c" before "d" at 3000.
TEST_F(TimedKeys, KeysAddedOutOfOrderPlayInTimeOrder) {
  con_.AddKeys(3000, "c");
  con_.AddKeys(1000, "a");
  con_.AddKeys(3000, "d");
  con_.AddKeys(2000, "b");
  std::string got;
  for (int i = 0; i < 4; ++i) got += static_cast<char>(GetKey(true));
  EXPECT_EQ(got, "ABCD");
}

// These characters go straight to GetKey, past the decoder. An extended key is returned as its
// negated second code. That code is upper-cased too: 113 is 'q', which becomes 'Q', 81, and so
// -81.
TEST(GetKeyCodes, FromWindowCharacters) {
  struct Case {
    const char* what;
    std::vector<uint8_t> chars;
    int16_t want;
  };
  const Case cases[] = {
      {"a upper-cased", {'a'}, 65},
      {"z upper-cased", {'z'}, 90},
      {"A stays", {'A'}, 65},
      {"extended 72", {0, 72}, -72},
      {"extended 255", {0, 255}, -255},
      {"extended second code upper-cased: 113 is PgDn", {0, 113}, -81},
      {"zero zero is no key", {0, 0}, 0},
  };
  for (const Case& c : cases) {
    RawChars con(c.chars);
    platform::ScopedConsole installed(&con);
    EXPECT_EQ(GetKey(true), c.want) << c.what;
    // The first call has used up its characters, so the form that does not wait gets a fresh
    // source.
    RawChars again(c.chars);
    platform::ScopedConsole installedAgain(&again);
    EXPECT_EQ(GetKey(false), c.want) << c.what << ", not waiting";
  }
}

}  // namespace
