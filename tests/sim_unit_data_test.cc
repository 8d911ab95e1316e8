// The simulated unit's data area: flash status, reset, delete with its confirmation, the
// block download, and the faults that spoil a block on its way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/commands.h"
#include "unit.h"

namespace {

using sim::Unit;

const std::string kAck = "\x06";

// A unit in command mode, talked to byte by byte at its own baud.
struct Talk {
  Unit unit;
  uint64_t now = 0;

  explicit Talk(sim::UnitState state = {}, sim::Faults faults = {})
      : unit(std::move(state), std::move(faults)) {
    EXPECT_EQ(Say("\x90"), kAck);
  }
  std::string Say(const std::string& bytes) {
    for (char c : bytes) {
      now += Unit::ByteTimeUs(unit.State().pcBaud);
      unit.Receive(static_cast<uint8_t>(c), unit.Format(), now);
    }
    now += 2'000'000;
    std::string out;
    for (const Unit::OutByte& b : unit.TakeOutput(now)) out.push_back(static_cast<char>(b.byte));
    return out;
  }
};

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  return data;
}

// ACK, sequence, length MSB and LSB, the data, the additive checksum.
std::string Block(uint8_t seq, const std::vector<uint8_t>& data, size_t from, size_t n) {
  std::string b = kAck;
  b.push_back(static_cast<char>(seq));
  b.push_back(static_cast<char>(n >> 8));
  b.push_back(static_cast<char>(n & 0xFF));
  uint8_t sum = static_cast<uint8_t>(seq + (n >> 8) + (n & 0xFF));
  for (size_t i = 0; i < n; ++i) {
    b.push_back(static_cast<char>(data[from + i]));
    sum += data[from + i];
  }
  b.push_back(static_cast<char>(sum));
  return b;
}

sim::UnitState Holding(size_t n) {
  sim::UnitState s;
  s.data = Pattern(n);
  return s;
}

TEST(SimUnitData, FlashStatusComesBackBare) {
  sim::UnitState s;
  s.flashStatus = 0x9C;
  Talk t(s);
  EXPECT_EQ(t.Say("\x5D"), "\x9C");
  sim::Faults silent;
  silent.flashSilent = true;
  Talk quiet(s, silent);
  EXPECT_EQ(quiet.Say("\x5D"), "");
}

TEST(SimUnitData, ResetClearsTheStatusFlagsOnly) {
  sim::UnitState s;
  s.modeByte = 0xF3;  // pins, PC overrun, packet, flash overflow, reset
  Talk t(s);
  EXPECT_EQ(t.Say("\x51"), kAck);
  EXPECT_EQ(t.unit.State().modeByte, 0xD0);

  sim::Faults refused;
  refused.noAck = {cmdResetStatus};
  Talk r(s, refused);
  EXPECT_EQ(r.Say("\x51"), "");
  EXPECT_EQ(r.unit.State().modeByte, 0xF3);
}

struct DeleteCase {
  const char* what;
  std::vector<uint8_t> refused;
  std::vector<std::string> says;
  std::vector<std::string> answers;
  bool erased;
};

TEST(SimUnitData, DeleteNeedsItsConfirmation) {
  const std::string confirm(1, static_cast<char>(cmdConfirm));
  const DeleteCase cases[] = {
      {"confirmed", {}, {"\x52", confirm}, {kAck, kAck}, true},
      {"delete refused", {cmdDeleteAll}, {"\x52", confirm}, {"", ""}, false},
      {"confirmation refused", {cmdConfirm}, {"\x52", confirm}, {kAck, ""}, false},
      {"confirmation alone", {}, {confirm}, {""}, false},
      {"another command in between", {}, {"\x52", "\x5D", confirm}, {kAck, "\x20", ""}, false},
  };
  for (const DeleteCase& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Faults f;
    f.noAck.insert(c.refused.begin(), c.refused.end());
    Talk t(Holding(258), f);
    for (size_t i = 0; i < c.says.size(); ++i) EXPECT_EQ(t.Say(c.says[i]), c.answers[i]) << i;
    EXPECT_EQ(t.unit.State().data.size(), c.erased ? 0u : 258u);
  }
}

TEST(SimUnitData, BlocksInOrderThenTheEmptyBlock) {
  Talk t(Holding(300));
  const auto& d = t.unit.State().data;
  EXPECT_EQ(t.Say("\x42"), Block(0, d, 0, 256));  // the first request: the current block
  EXPECT_EQ(t.Say("\x42"), Block(0, d, 0, 256));  // repeated
  EXPECT_EQ(t.Say("\x44"), Block(1, d, 256, 44));
  EXPECT_EQ(t.Say("\x44"), Block(2, d, 300, 0));
  EXPECT_EQ(t.Say("\x44"), Block(2, d, 300, 0));  // stays on the end
  EXPECT_EQ(t.Say("\x42"), Block(2, d, 300, 0));
}

TEST(SimUnitData, DeleteStartsTheBlocksAgain) {
  Talk t(Holding(10));
  const std::string confirm(1, static_cast<char>(cmdConfirm));
  t.Say("\x42");
  t.Say("\x44");
  ASSERT_EQ(t.Say("\x52" + confirm), kAck + kAck);
  t.unit.State().data = Pattern(5);
  EXPECT_EQ(t.Say("\x42"), Block(0, t.unit.State().data, 0, 5));
}

struct BlockFaultCase {
  const char* what;
  sim::BlockFault fault;
  std::string answer;  // to the first request, of a unit holding 4 bytes
};

TEST(SimUnitData, BlockFaultsSpoilOneAnswer) {
  const std::vector<uint8_t> d = Pattern(8);
  const std::string whole = Block(0, d, 0, 4);
  auto fault = [](bool noAck, int cutAt, int length, int checksum) {
    sim::BlockFault f;
    f.noAck = noAck;
    f.cutAt = cutAt;
    f.length = length;
    f.checksum = checksum;
    return f;
  };
  std::string badSum = whole;
  badSum.back() = '\x3F';
  std::string longer = Block(0, d, 0, 5);
  sim::BlockFault sequenced;
  sequenced.sequence = 0xC3;
  const BlockFaultCase cases[] = {
      {"no answer", fault(true, -1, -1, -1), ""},
      {"no sequence", fault(false, 0, -1, -1), kAck},
      {"no length MSB", fault(false, 1, -1, -1), whole.substr(0, 2)},
      {"no length LSB", fault(false, 2, -1, -1), whole.substr(0, 3)},
      {"data byte 2 missing", fault(false, 5, -1, -1), whole.substr(0, 6)},
      {"no checksum", fault(false, 7, -1, -1), whole.substr(0, 8)},
      {"bad checksum", fault(false, -1, -1, 0x3F), badSum},
      {"length 5: the data runs on", fault(false, -1, 5, -1), longer},
      {"sequence 0xC3: the checksum covers it", sequenced, Block(0xC3, d, 0, 4)},
  };
  for (const BlockFaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Faults f;
    f.blockFaults[2] = c.fault;  // the second request only
    sim::UnitState s;
    s.data = Pattern(8);
    s.blockSize = 4;
    Talk t(s, f);
    EXPECT_EQ(t.Say("\x42"), whole);
    EXPECT_EQ(t.Say("\x42"), c.answer);
    EXPECT_EQ(t.Say("\x42"), whole);
  }
}

// A 0x44 whose answer is lost has moved the unit on all the same: the repeat gets the new
// block, so the PC never receives a block twice.
TEST(SimUnitData, LostAnswerToNextBlockStillMovesOn) {
  sim::Faults f;
  f.blockFaults[2].noAck = true;
  sim::UnitState s;
  s.data = Pattern(8);
  s.blockSize = 4;
  Talk t(s, f);
  t.Say("\x42");
  EXPECT_EQ(t.Say("\x44"), "");
  EXPECT_EQ(t.Say("\x42"), Block(1, t.unit.State().data, 4, 4));
}

// The bytes after the acknowledgement that differ from a clean answer of the same length,
// each expected to differ by one bit.
int SpoiltBytes(const std::string& got, const std::string& clean) {
  int spoilt = 0;
  for (size_t i = 1; i < got.size(); ++i) {
    uint8_t diff = static_cast<uint8_t>(got[i] ^ clean[i]);
    if (diff == 0) continue;
    ++spoilt;
    EXPECT_EQ(diff & (diff - 1), 0) << "more than one bit at " << i;
  }
  return spoilt;
}

TEST(SimUnitData, LineNoiseFlipsOneBitPerSpoiltByte) {
  for (double rate : {0.0, 0.3, 1.0}) {
    SCOPED_TRACE(rate);
    sim::Faults f;
    f.lineNoise = rate;
    f.noiseSeed = 7;
    Talk t(Holding(200), f);
    std::string clean = Block(0, t.unit.State().data, 0, 200);
    std::string got = t.Say("\x42");
    ASSERT_EQ(got.size(), clean.size());
    EXPECT_EQ(got[0], clean[0]);  // the acknowledgement is never spoilt
    int spoilt = SpoiltBytes(got, clean);
    int n = static_cast<int>(clean.size()) - 1;
    EXPECT_GE(spoilt, static_cast<int>(rate * n * 0.6));
    EXPECT_LE(spoilt, static_cast<int>(rate * n * 1.4 + 0.5));
  }
}

// Block noise spoils exactly one byte of a spoilt block, by one bit, never the ACK: the kind
// of fault an 8-bit sum always catches.
TEST(SimUnitData, BlockNoiseSpoilsOneByteOfABlock) {
  for (double rate : {0.0, 1.0}) {
    SCOPED_TRACE(rate);
    sim::Faults f;
    f.blockNoise = rate;
    Talk t(Holding(700), f);
    const auto& data = t.unit.State().data;
    for (int block = 0; block < 4; ++block) {  // the last one empty
      size_t at = std::min<size_t>(256 * static_cast<size_t>(block), 700);
      std::string clean =
          Block(static_cast<uint8_t>(block), data, at, std::min<size_t>(256, 700 - at));
      std::string got = t.Say(block == 0 ? "\x42" : "\x44");
      ASSERT_EQ(got.size(), clean.size());
      EXPECT_EQ(got[0], clean[0]);
      int spoilt = SpoiltBytes(got, clean);
      EXPECT_EQ(spoilt, rate > 0 ? 1 : 0) << "block " << block;
    }
  }
}

// Each seed its own run (seeds that differ in their lowest bit once gave the same noise).
TEST(SimUnitData, NoiseSeedsGiveTheirOwnRuns) {
  std::vector<std::string> runs;
  for (uint32_t seed : {1u, 2u, 3u, 0u}) {
    sim::Faults f;
    f.lineNoise = 0.3;
    f.noiseSeed = seed;
    Talk t(Holding(200), f);
    runs.push_back(t.Say("\x42"));
  }
  for (size_t i = 0; i < runs.size(); ++i)
    for (size_t j = i + 1; j < runs.size(); ++j) EXPECT_NE(runs[i], runs[j]) << i << " " << j;
}

}  // namespace

namespace {

// Leaving command mode puts the read position back to the first block, so that every
// session's download gets all the data.
TEST(SimUnitData, LeavingCommandModeStartsTheBlocksAgain) {
  Talk t(Holding(300));
  t.Say("\x42");
  t.Say("\x44");
  ASSERT_EQ(t.Say("\x41"), kAck);
  ASSERT_EQ(t.Say("\x90"), kAck);
  EXPECT_EQ(t.Say("\x42"), Block(0, t.unit.State().data, 0, 256));
}

}  // namespace
