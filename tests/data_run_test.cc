// The data jobs inside a whole run: their places in the run's order, and what the download
// leaves on disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/bench.h"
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
