// The baud search on the bench: the order of the tries, the line left behind, the key test
// between tries, and what the row shows at the end.
#include "device/baud_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/run_state.h"
#include "testkit/bench.h"
#include "console/console_io.h"

namespace {

struct SearchResult {
  bool found = false;
  bool keyLeft = false;
};

SearchResult Search(Bench& bench) {
  SearchResult r;
  EXPECT_TRUE(bench.OpenPort(9600));
  EXPECT_EQ(bench.Call([&] {
    r.found = FindBaudRate();
    r.keyLeft = KeyWaiting();
  }),
            -1);
  return r;
}

TEST(FindBaudRate, FindsTheUnitAtTheFirstBaudThatAnswers) {
  const std::vector<int> all = {19200, 57600, 9600, 4800, 2400, 1200, 600, 300};
  struct Case {
    uint32_t unitBaud;
    size_t tries;
  } cases[] = {{19200, 1}, {9600, 3}, {300, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unitBaud);
    Bench bench;
    bench.unit.State().pcBaud = c.unitBaud;
    bench.unit.State().identification = "KELDRIM Vantorel V1.13";
    SearchResult r = Search(bench);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(RunState.Baud, static_cast<int32_t>(c.unitBaud));
    EXPECT_EQ(bench.line.Settings().baud, c.unitBaud);
    EXPECT_EQ(Tries(bench.Output()), std::vector<int>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.tries)));
    EXPECT_EQ(RunState.DeviceVersion, 113);
    // The found line overwrites the row the tries drew in place.
    EXPECT_TRUE(HasRow(bench.Rows(), "Vantorel found on COM2:" + std::to_string(c.unitBaud)))
        << bench.Output();
  }
}

TEST(FindBaudRate, ASilentLineIsSearchedAtAllEightBaudsInAbout46Seconds) {
  Bench bench;
  bench.unit.FaultSwitches().silent = true;
  SearchResult r = Search(bench);
  EXPECT_FALSE(r.found);
  EXPECT_EQ(RunState.Baud, -1);
  EXPECT_EQ(bench.line.Settings().baud, 300u);  // left at the last baud tried
  EXPECT_EQ(Tries(bench.Output()),
            (std::vector<int>{19200, 57600, 9600, 4800, 2400, 1200, 600, 300}));
  EXPECT_TRUE(HasRow(bench.Rows(), "** Vantorel not found on COM2")) << bench.Output();
  EXPECT_GT(bench.NowUs(), 44'000'000u);
  EXPECT_LT(bench.NowUs(), 48'000'000u);
}

// The Esc is read at the key test after the third try, as a terminal gives it: just read, it
// could still begin a sequence, and the test waits out its pause rather than answer "no key".
// With the keyboard still open (a key much later) nothing else decides it; with the keyboard
// at its end, its end does.
TEST(FindBaudRate, EscDuringTheThirdTryStopsBeforeTheFourth) {
  for (bool keyboardOpen : {false, true}) {
    SCOPED_TRACE(keyboardOpen ? "keyboard still open" : "keyboard at its end");
    Bench bench;
    bench.unit.FaultSwitches().silent = true;
    bench.Keys(13'000'000, "\x1b");  // each silent try takes about 5.8 s
    if (keyboardOpen) bench.Keys(1'000'000'000, "x");
    SearchResult r = Search(bench);
    EXPECT_FALSE(r.found);
    EXPECT_EQ(RunState.Baud, -1);
    EXPECT_EQ(Tries(bench.Output()), (std::vector<int>{19200, 57600, 9600}));
    EXPECT_EQ(bench.line.Settings().baud, 9600u);
    EXPECT_TRUE(HasRow(bench.Rows(), "** Vantorel not found on COM2")) << bench.Output();
    EXPECT_LT(bench.NowUs(), 18'000'000u);  // the fourth try never began
  }
}

// The same Esc in a whole run: the unit answers at 4800, and the jobs the user stopped by
// pressing Esc during the third try must not reach it.
TEST(FindBaudRate, EscDuringTheSearchKeepsTheJobsFromTheUnit) {
  Bench bench;
  bench.unit.State().pcBaud = 4800;
  bench.unit.State().data.assign(258, 0x41);
  bench.Keys(13'000'000, "\x1b");
  bench.Keys(1'000'000'000, "x");  // the keyboard stays open
  EXPECT_EQ(bench.Run({"2", "F", "D"}), 0);
  EXPECT_EQ(Tries(bench.Output()), (std::vector<int>{19200, 57600, 9600})) << bench.Output();
  EXPECT_TRUE(HasRow(bench.Rows(), "** Vantorel not found on COM2")) << bench.Output();
  EXPECT_EQ(bench.unit.State().data.size(), 258u);
}

TEST(FindBaudRate, AnotherKeyIsConsumedAndTheSearchGoesOn) {
  // A plain key, and an extended one that arrives as two characters: both go whole.
  for (const char* key : {"x", "\r", "\x1b[A"}) {
    SCOPED_TRACE(key);
    Bench bench;
    bench.unit.State().pcBaud = 57600;
    bench.Keys(2'000'000, key);  // during the first try; only one key test follows it
    SearchResult r = Search(bench);
    EXPECT_TRUE(r.found);
    EXPECT_FALSE(r.keyLeft);
    EXPECT_EQ(Tries(bench.Output()), (std::vector<int>{19200, 57600}));
  }
}

TEST(FindBaudRate, AnEscThatEndedTheHandshakeWaitStopsTheSearchBeforeItsFirstTry) {
  Bench bench;
  bench.unit.Modem().script = sim::ModemScript::kNever;
  bench.Keys(1'000'000, "\x1b");
  EXPECT_EQ(bench.Run({"2", "F", "?"}), 0);
  EXPECT_TRUE(Tries(bench.Output()).empty()) << bench.Output();
  EXPECT_EQ(bench.PcBytes(), "");  // not a byte sent, at any baud
  EXPECT_TRUE(HasRow(bench.Rows(), "** Vantorel not found on COM2")) << bench.Output();
  EXPECT_LT(bench.NowUs(), 3'000'000u);  // neither the 180-tick wait nor a try ran out
}

TEST(FindBaudRate, TheRunGoesOnAtTheBaudFound) {
  Bench bench;
  bench.unit.State().pcBaud = 2400;
  EXPECT_EQ(bench.Run({"2", "F", "?"}), 0);
  const auto rows = bench.Rows();
  EXPECT_TRUE(HasRow(rows, "Vantorel found on COM2:2400")) << bench.Output();
  bool reported = false;
  for (const auto& row : rows)
    if (row.find("PC Baud : 2400") != std::string::npos) reported = true;
  EXPECT_TRUE(reported) << bench.Output();
  EXPECT_TRUE(HasRow(rows, "Commands are now disabled")) << bench.Output();
}

}  // namespace
