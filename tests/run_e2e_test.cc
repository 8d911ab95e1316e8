// The real vtset against vtsim on a pseudo-terminal: a whole "?" run, as a new user runs it.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_process.h"
#include "e2e_program.h"

namespace {

// The output as a terminal shows it: a carriage return goes back to column 1, a line end to
// the next row. Cells are UTF-8 characters.
std::vector<std::string> Render(const std::string& output) {
  std::vector<std::vector<std::string>> rows(1);
  size_t row = 0, col = 0;
  for (size_t i = 0; i < output.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(output[i]);
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      if (++row == rows.size()) rows.emplace_back();
    } else {
      std::string cell(1, output[i]);
      while (i + 1 < output.size() && (static_cast<unsigned char>(output[i + 1]) & 0xC0) == 0x80)
        cell += output[++i];
      if (rows[row].size() <= col) rows[row].resize(col + 1, " ");
      rows[row][col++] = cell;
    }
  }
  std::vector<std::string> text;
  for (const auto& cells : rows) {
    std::string line;
    for (const std::string& cell : cells) line += cell;
    text.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
  }
  return text;
}

std::string Field(const std::string& label, const std::string& value) {
  std::string row = "|" + std::string(27 - label.size(), ' ') + label + value;
  return row + std::string(71 - row.size(), ' ') + "|";
}

TEST(RunE2e, StatusReportAgainstVtsim) {
  std::string pty;
  auto sim = StartVtsim({}, &pty, ChildOptions().EndWith(SIGTERM));
  ASSERT_TRUE(sim->Started());
  ASSERT_NE(sim->Output().find('\n'), std::string::npos) << sim->Output();

  Child vtset({VtsetProgram(), pty, "9600", "?"}, ChildOptions().EndWith(SIGTERM));
  ASSERT_TRUE(vtset.Started());
  // A pseudo-terminal has no modem lines: a key cuts the handshake wait short.
  ASSERT_TRUE(vtset.WaitForWithin("Waiting for DSR and CTS", 5000)) << vtset.Output();
  ASSERT_TRUE(vtset.Type("x"));
  vtset.WaitForWithin("", 15000);
  const std::string& output = vtset.Output();
  EXPECT_EQ(vtset.Wait(), 0) << output;

  std::vector<std::string> rows = Render(output);
  std::vector<std::string> box = {
      "/-Status" + std::string(63, '-') + "\\",
      Field("PC Baud : ", "9600"),
      Field("Data Source : ", "9600,8N"),
      Field("Data Option : ", "8-bit (binary)"),
      Field("ID : ", "KELDRIM Vantorel V1.14"),
      Field("Serial : ", "VT-004711"),
      Field("Data Pin : ", "OPEN"),
      Field("Status : ", ""),
      Field("Default : ", "Packet mode (standard)"),
      Field("Used Bytes : ", "0"),
      "\\" + std::string(70, '-') + "/",
      "Commands are now disabled",
  };
  auto top = std::find(rows.begin(), rows.end(), box[0]);
  ASSERT_NE(top, rows.end()) << output;
  ASSERT_GE(static_cast<size_t>(rows.end() - top), box.size());
  EXPECT_EQ(std::vector<std::string>(top, top + static_cast<std::ptrdiff_t>(box.size())), box) << output;
}

}  // namespace

namespace {

// An Esc typed during a try of the baud search stops the search at the next key test, however
// it comes: from a pipe, the key test waits out its pause there, so the try after it (here the
// one at the unit's baud, which would find it) never runs.
TEST(RunE2e, EscDuringTheSearchStopsItBeforeTheNextTry) {
  std::string name;
  auto sim = StartVtsim({"--baud", "4800", "--rfc2217", "0", "--modem", "always"}, &name,
                        ChildOptions().EndWith(SIGTERM));
  ASSERT_FALSE(name.empty());
  Child vtset({VtsetProgram(), name, "F", "?"}, ChildOptions().WatchesRowsInProgress());
  ASSERT_TRUE(vtset.WaitForWithin("Trying 9600", 30000)) << vtset.Output();
  ASSERT_TRUE(vtset.Type("\x1b"));
  EXPECT_EQ(vtset.WaitWithin(30000), 0) << vtset.Output();
  const std::string& out = vtset.Output();
  EXPECT_NE(out.find("** Vantorel not found on " + name), std::string::npos) << out;
  EXPECT_EQ(out.find("Trying 4800"), std::string::npos) << out;
  EXPECT_EQ(out.find("Vantorel found"), std::string::npos) << out;
}

}  // namespace
