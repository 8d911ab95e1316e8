// The wake-up on the bench: what goes over the wire, what the console shows, what the run
// learns about the unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "state/run_state.h"
#include "testkit/bench.h"
#include "device/commands.h"
#include "device/wake.h"

namespace {

constexpr uint64_t kTick = platform::kUsPerTick;
constexpr uint64_t kByte9600 = 1042;  // ten bits at 9600

TEST(ParseDigits, TakesEveryDigitInOrderIn16Bits) {
  struct Case {
    const char* text;
    int16_t value;
  } cases[] = {
      {"", 0},
      {"KELDRIM", 0},                   // no digit at all
      {"KELDRIM Vantorel V1.14", 114},  // the dot does not separate numbers
      {"1x2 y3-z4 5", 12345},           // blanks and letters are skipped
      {"K1E2L3D4R5I6M", -7616},         // 123456 wraps around in 16 bits
      {"65535", -1},
      {"0007", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDigits(c.text), c.value) << c.text;
}

struct WakeRun {
  bool found = false;
  uint64_t tookUs = 0;
};

WakeRun Wake(Bench& bench) {
  WakeRun run;
  EXPECT_TRUE(bench.OpenPort(9600));
  uint64_t start = bench.NowUs();
  bench.Call([&] { run.found = WakeUnit(); });
  run.tookUs = bench.NowUs() - start;
  return run;
}

// The dots behind "Please wait." before the row is blanked again.
int Dots(const Bench& bench) {
  const std::string& out = bench.Output();
  size_t at = out.find("Please wait.");
  if (at == std::string::npos) return -1;
  size_t end = out.find('\r', at);
  std::string tail = out.substr(at + 12, end - at - 12);
  return static_cast<int>(std::count(tail.begin(), tail.end(), '.'));
}

// A unit that answers each wake byte with CAN: the first wake byte's CAN satisfies the first
// wait, the second wait times out and sends another, the third takes its CAN and the
// identification follows after a 5-tick drain. No second phase.
TEST(WakeUnit, FirstPhaseWireSequenceByteForByte) {
  Bench bench;
  WakeRun run = Wake(bench);
  EXPECT_TRUE(run.found);

  struct Expected {
    bool fromPc;
    uint8_t byte;
    int silenceTicks;  // PC bytes: ticks of silence the program waited before sending it
  };
  std::vector<Expected> expected = {
      {true, cmdWake, 5},  // after the opening drain
      {false, CAN, 0},
      {true, cmdWake, 8},  // the second wait ran out
      {false, CAN, 0},     // the third wait takes it
      {true, cmdIdentify, 5},  // after IdentifyUnit's drain
      {false, ACK, 0},
  };
  for (char c : std::string("KELDRIM Vantorel V1.14"))
    expected.push_back({false, static_cast<uint8_t>(c), 0});

  const auto& wire = bench.Wire();
  ASSERT_EQ(wire.size(), expected.size()) << bench.WireText();
  uint64_t previous = 0;
  for (size_t i = 0; i < wire.size(); ++i) {
    SCOPED_TRACE("wire entry " + std::to_string(i) + "\n" + bench.WireText());
    EXPECT_EQ(wire[i].fromPc, expected[i].fromPc);
    EXPECT_EQ(wire[i].byte, expected[i].byte);
    if (i == 0) {
      // The opening drain: 4 to 5 ticks, by where in a tick the call began.
      EXPECT_GE(wire[i].atUs, 4 * kTick);
      EXPECT_LE(wire[i].atUs, 5 * kTick + kByte9600);
    } else if (expected[i].fromPc) {
      // The silence is counted from the tick in which the last byte arrived.
      uint64_t sentAt = (previous / kTick + static_cast<uint64_t>(expected[i].silenceTicks)) * kTick;
      EXPECT_EQ(wire[i].atUs, sentAt + kByte9600);
    } else {
      EXPECT_EQ(wire[i].atUs, previous + kByte9600);  // answered at once
    }
    previous = wire[i].atUs;
  }
  EXPECT_EQ(Dots(bench), 1);
  EXPECT_EQ(RunState.DeviceVersion, 114);
  // After the reply only its 5-tick silence and two drains: no 1500 ms pause.
  EXPECT_LE(bench.NowUs() - wire.back().atUs, 15 * kTick);
  EXPECT_TRUE(bench.unit.Rts());
}

struct UnitSetup {
  const char* name;
  const char* identification;
  bool sleepsThroughWake;  // never answers a wake byte
  bool silent;
  bool notKeldrim;
};

TEST(WakeUnit, OutcomesByUnit) {
  struct Case {
    UnitSetup unit;
    bool found;
    int dots;
    std::string pcBytes;
    int16_t version;
  } cases[] = {
      {{"answers the wake bytes", "KELDRIM Vantorel V1.14", false, false, false},
       true, 1, "\xFF\xFF\x80", 114},
      {{"version is every digit", "KELDRIM 1.2.3 build 456", false, false, false},
       true, 1, "\xFF\xFF\x80", -7616},
      {{"no digits", "KELDRIM", false, false, false}, true, 1, "\xFF\xFF\x80", 0},
      // Silent in the first phase; the three attention bytes are acknowledged.
      {{"answers the attention bytes", "KELDRIM Vantorel V1.14", true, false, false},
       true, 3, "\xFF\xFF\xFF\x84\x84\x84\x80", 114},
      {{"silent", "KELDRIM Vantorel V1.14", false, true, false},
       false, 2, "\xFF\xFF\xFF\x84\x84\x84\xFF", 100},
      // Acknowledged but not a Vantorel: both phases try to identify it.
      {{"word in lower case", "KELDRIM Vantorel V1.14", false, false, true},
       false, 4, "\xFF\xFF\x80\x84\x84\x84\x80", 100},
      {{"leading blank", " KELDRIM Vantorel V1.14", false, false, false},
       false, 4, "\xFF\xFF\x80\x84\x84\x84\x80", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit.name);
    Bench bench;
    bench.unit.State().identification = c.unit.identification;
    if (c.unit.sleepsThroughWake) bench.unit.FaultSwitches().noAck = {cmdWake};
    bench.unit.FaultSwitches().silent = c.unit.silent;
    bench.unit.FaultSwitches().notKeldrim = c.unit.notKeldrim;
    WakeRun run = Wake(bench);
    EXPECT_EQ(run.found, c.found);
    EXPECT_EQ(Dots(bench), c.dots);
    EXPECT_EQ(bench.PcBytes(), c.pcBytes) << bench.WireText();
    EXPECT_EQ(RunState.DeviceVersion, c.version);
    EXPECT_TRUE(bench.unit.Rts()) << "RTS is left raised";
    // The row is blanked again: nothing of "Please wait." stays on screen.
    for (const std::string& row : bench.Rows()) EXPECT_EQ(row.find("Please"), std::string::npos);
    // All of it on one row, no line end, and exactly its first 16 columns blanked.
    const std::string& out = bench.Output();
    size_t at = out.find("Please wait.");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(out.substr(at),
              "Please wait." + std::string(static_cast<size_t>(c.dots), '.') + "\r" + std::string(16, ' ') + "\r");
  }
}

TEST(WakeUnit, ASilentLineCostsAboutSixSeconds) {
  Bench bench;
  bench.unit.FaultSwitches().silent = true;
  WakeRun run = Wake(bench);
  EXPECT_FALSE(run.found);
  // Drain, three CAN waits, drain, 1500 ms, 36 ticks, 8 ticks: 5.79 s, give or take a tick.
  EXPECT_GE(run.tookUs, 5700000u);
  EXPECT_LE(run.tookUs, 5850000u);
  EXPECT_EQ(bench.Output().back(), '\r');  // the cursor is left at the start of the row
}

}  // namespace
