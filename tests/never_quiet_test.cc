// A line that never goes quiet (a flow unit ignoring RTS, another device on the port, a server
// sending zeros): every drain gives up within its bound and says so, and the wake-up, the baud
// search, the download and the configuration each end in their own way instead of hanging.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device/commands.h"
#include "device/link.h"
#include "testkit/bench.h"

namespace {

constexpr uint64_t kSecond = 1'000'000;

// Something on the far end that sends a byte every `everyUs` from `fromUs` until `untilUs`.
class Stream : public platform::VirtualTime::Actor {
 public:
  Stream(platform::MemoryLine& line, uint64_t fromUs, uint64_t everyUs,
         uint64_t untilUs = platform::kForever)
      : line_(line), next_(fromUs), every_(everyUs), until_(untilUs) {}
  uint64_t NextEventUs() override { return next_ < until_ ? next_ : platform::kForever; }
  void RunUntil(uint64_t nowUs) override {
    for (; next_ <= nowUs && next_ < until_; next_ += every_) line_.FarDeliver(0);
  }

 private:
  platform::MemoryLine& line_;
  uint64_t next_;
  uint64_t every_;
  uint64_t until_;
};

const std::string kReason = "The line never went quiet: is something else sending on COM2?";

int CountRows(const Bench& bench, const std::string& text) {
  std::vector<std::string> rows = bench.Rows();
  return static_cast<int>(std::count_if(rows.begin(), rows.end(), [&](const std::string& r) {
    return r.find(text) != std::string::npos;
  }));
}

// The drain's bound: the longer of 5 s and two blocks at the line's baud. A 300-baud block
// streams for 8.7 s, which never trips it.
TEST(NeverQuiet, TheDrainGivesUpAfterItsBoundAndNotBefore) {
  struct Case {
    const char* name;
    uint16_t baud;
    uint64_t streamUs;  // how long the stream lasts
    bool quiet;         // what the drain says
    uint64_t minUs, maxUs;
  };
  const uint64_t block300 = 262 * 10 * kSecond / 300;  // 8.73 s
  const Case cases[] = {
      {"9600, endless", 9600, platform::kForever, false, 5 * kSecond, 5 * kSecond + 60'000},
      {"9600, 4.5 s", 9600, 4'500'000, true, 4'500'000, 4'500'000 + 5 * platform::kUsPerTick},
      {"300, a whole block", 300, block300, true, block300, block300 + 5 * platform::kUsPerTick},
      {"300, endless", 300, platform::kForever, false, 2 * block300, 2 * block300 + 60'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    bench.unit.FaultSwitches().silent = true;
    ASSERT_TRUE(bench.OpenPort(c.baud));
    const uint64_t byteUs = 10 * kSecond / c.baud;
    const uint64_t start = bench.NowUs();
    Stream stream(bench.line, start, byteUs, c.streamUs == platform::kForever
                                                  ? platform::kForever
                                                  : start + c.streamUs);
    bench.time.AddActor(&stream);
    bool quiet = true;
    EXPECT_EQ(bench.Call([&] { quiet = DrainInput(); }), -1);
    bench.time.RemoveActor(&stream);
    const uint64_t took = bench.NowUs() - start;
    EXPECT_EQ(quiet, c.quiet);
    EXPECT_GE(took, c.minUs);
    EXPECT_LE(took, c.maxUs);
    bench.ClosePort();
  }
}

// Whole runs on a line that something else keeps sending on.
TEST(NeverQuiet, EachJobEndsInItsOwnWay) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    uint8_t startAfter;  // the stream starts just after the PC sends this; 0: from the start
    bool lastOne;        // after the last time it is sent, else the first
    int code;            // under --strict
    std::vector<std::string> shown;
    std::string pcAfter;  // what the PC sends once the stream runs
    uint64_t maxUs;       // the whole run within
  };
  const Case cases[] = {
      // Nothing at all is sent: the wake-up ends at its first drain.
      {"wake-up", {"--strict", "2", "9600", "?"}, 0, false, 3, {"** " + kReason}, "",
       6 * kSecond},
      // Each try gives up at its first drain (5 s, 8.7 s at 600 baud, 17.5 s at 300); the line
      // is shown once, at the end.
      {"baud search", {"--strict", "2", "F", "?"}, 0, false, 3,
       {"** Vantorel not found on COM2", "** " + kReason}, "", 57 * kSecond},
      // The block fails with the reason and the download stops; the closing command still
      // goes out once, after a purge (what answers it is the stream).
      {"download", {"--strict", "2", "9600", "G"}, cmdNextBlock, false, 4,
       {"Last error = The line never", "**Error disabling commands"}, "\x41", 15 * kSecond},
      // The drain after the move to the new baud and its two wake bytes.
      {"configuration's baud switch", {"--strict", "2", "9600", "C", "--set=pc=19200"},
       cmdWake, true, 4, {kReason, "** Error Setting Vantorel Defaults **"}, "\x41",
       15 * kSecond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data(3000, '\x5A');
    uint64_t startUs = 0;
    if (c.startAfter != 0) {
      Bench probe;
      probe.unit.State().data.assign(data.begin(), data.end());
      ASSERT_EQ(probe.Run(c.args), 0) << probe.Output();
      for (const sim::WireEntry& e : probe.Wire())
        if (e.fromPc && e.byte == c.startAfter && (c.lastOne || startUs == 0))
          startUs = e.atUs + 500;
      ASSERT_GT(startUs, 0u) << probe.WireText();
    }
    Bench bench;
    bench.unit.State().data.assign(data.begin(), data.end());
    Stream stream(bench.line, startUs, 1042);
    bench.time.AddActor(&stream);
    std::vector<std::string> args = c.args;
    args.push_back("--report=report.json");
    EXPECT_EQ(bench.Run(args), c.code) << bench.Output();
    // The report gives the same reason: for the jobs not reached, or the job that failed.
    const std::string report = bench.FileText("report.json");
    EXPECT_NE(report.find(kReason), std::string::npos) << report;
    bench.time.RemoveActor(&stream);
    EXPECT_LE(bench.NowUs(), c.maxUs);
    for (const std::string& text : c.shown) EXPECT_EQ(CountRows(bench, text), 1) << text << "\n" << bench.Output();
    std::string pc;
    for (const sim::WireEntry& e : bench.Wire())
      if (e.fromPc && e.atUs > startUs) pc.push_back(static_cast<char>(e.byte));
    EXPECT_EQ(pc, c.pcAfter) << bench.WireText();
  }
}

}  // namespace
