// The data jobs inside a whole run: their places in the run's order, and what the download
// leaves on disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/bench.h"
#include "testkit/signals_testing.h"
#include "device/commands.h"

namespace {

struct OrderCase {
  std::vector<std::string> args;
  std::string afterCommandMode;  // the PC's bytes after 0x90, up to the end of the run
};

TEST(DataJobsInARun, RunInTheirOrder) {
  const std::string confirm(1, static_cast<char>(cmdConfirm));
  const OrderCase cases[] = {
      // Flash status, reset, the mode-byte query, the download, the end.
      {{"2", "9600", "G", "R", "#"}, "]QP@BDDA"},
      {{"2", "9600", "D"}, "P@R" + confirm + "A"},
      {{"2", "9600", "Z", "R"}, "QP@R" + confirm + "A"},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.afterCommandMode);
    Bench bench;
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ 0x5A);
    bench.unit.State().data = data;
    EXPECT_EQ(bench.Run(c.args), 0);
    std::string pc = bench.PcBytes();
    size_t at = pc.rfind(static_cast<char>(cmdEnterCommands));
    ASSERT_NE(at, std::string::npos) << bench.WireText();
    EXPECT_EQ(pc.substr(at + 1), c.afterCommandMode);
    bool download = c.afterCommandMode.find('B') != std::string::npos;
    EXPECT_EQ(bench.FileText("Download.raw"),
              download ? std::string(data.begin(), data.end()) : std::string());
  }
}

}  // namespace

namespace {

// Raises SIGTERM twice, 0.1 s apart, at a virtual time: the second one ends the halt's closing
// step at once, and the unit stays in command mode at its read position, as after a SIGKILL.
class UncleanEnd : public platform::VirtualTime::Actor {
 public:
  explicit UncleanEnd(uint64_t atUs) : at_{atUs, atUs + 100'000} {}
  uint64_t NextEventUs() override { return next_ < 2 ? at_[next_] : platform::kForever; }
  void RunUntil(uint64_t nowUs) override {
    for (; next_ < 2 && nowUs >= at_[next_]; ++next_) platform::RaiseSignalForTest(15);
  }

 private:
  uint64_t at_[2];
  size_t next_ = 0;
};

// A download that ends at the unit's empty block having written fewer bytes than the unit
// reported holding is a failure with one line under the box: after a run that ended uncleanly
// the next one starts in the middle of the data. Without a count from the unit, or with all of
// it written, nothing changes.
TEST(DataJobsInARun, ADownloadShortOfTheUnitsCountMayLackData) {
  struct Case {
    const char* name;
    bool uncleanBefore;
    bool countKnown;
    int code;
    bool lacking;
  };
  const Case cases[] = {
      {"after an unclean end", true, true, 4, true},
      {"a whole download", false, true, 0, false},
      {"no count from the unit", true, false, 0, false},
  };
  const std::string note = "the file may lack data";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    std::vector<uint8_t> data(3000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    bench.unit.State().data = data;
    if (!c.countKnown) bench.unit.FaultSwitches().usedBytesSent = 0;
    size_t before = 0;
    if (c.uncleanBefore) {
      UncleanEnd signals(2'600'000);  // some blocks into the download
      bench.time.AddActor(&signals);
      EXPECT_EQ(bench.Run({"2", "9600", "G"}), 128 + 15);
      bench.time.RemoveActor(&signals);
      ASSERT_TRUE(bench.unit.InCommandMode());
      before = bench.FileText("Download.raw").size();
      ASSERT_GT(before, 0u);
      ASSERT_LT(before, data.size());
    }
    EXPECT_EQ(bench.Run({"--strict", "2", "9600", "G", "--report=report.json"}), c.code)
        << bench.Output();
    const std::string written = std::to_string(bench.FileText("Download.raw").size() - before);
    const std::string line =
        "** Downloaded " + written + " of 3000 bytes the unit reported: " + note;
    EXPECT_EQ(HasRow(bench.Rows(), line), c.lacking) << line << "\n" << bench.Output();
    if (!c.lacking) {
      EXPECT_EQ(bench.Output().find(note), std::string::npos) << bench.Output();
    }
    const std::string report = bench.FileText("report.json");
    EXPECT_EQ(report.find("\"may_lack_data\": true") != std::string::npos, c.lacking) << report;
    EXPECT_EQ(report.find("\"result\": \"failed\"") != std::string::npos, c.lacking) << report;
  }
}

}  // namespace
