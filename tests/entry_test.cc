// The program's entry on the bench: the screen and halt code of a bad command line and of a
// port that cannot be had, and whole runs for the command lines whose meaning is easy to get
// wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/bench.h"
#include "device/commands.h"

namespace {

using Rows = std::vector<std::string>;

const Rows kBanner = {"Keldrim Vantorel Setter", "Copyright (C) Keldrim", "Version 1.41 14-Mar-02",
                      ""};
const Rows kUsage = {
    "Usage:",
    " VTSET port baud action",
    "",
    " where port is 1, 2, 3, 4 (the COMx port)",
    "       baud is 300-19200, 57600",
    "       action is F - find baud rate",
    "                 ? - show information",
    "                 C - configure",
    "                 R - reset status",
    "                 D - delete all data",
    "                 G - get all data to DOWNLOAD.RAW",
    " e.g. VTSET 2 57600 ?",
    "      VTSET 2 F ?",
};
const char kClosing[] = "(Press Alt-F4 to close this window)";

Rows Join(std::initializer_list<Rows> parts) {
  Rows all;
  for (const Rows& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// What the terminal is sent for whole lines: each text and its line end, nothing else.
std::string Lines(const Rows& rows) {
  std::string out;
  for (const std::string& r : rows) out += r + "\r\n";
  return out;
}

// The bytes sent, so that leading and trailing blanks of the usage count too.
TEST(Entry, ABadCommandLineShowsBannerUsageAndTheClosingLine) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"2"},
      {"2", "9600"},
      {"2", "?"},
      {"2", "38400", "?"},
      {"5", "9600", "?"},
      {"0", "9600", "?"},
      {"/dev/ttyUSB0", "2", "9600", "?"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0] + " ... (" + std::to_string(args.size()) + ")");
    Bench bench;
    EXPECT_EQ(bench.Run(args), 1);
    EXPECT_EQ(bench.Output(), Lines(Join({kBanner, kUsage, {kClosing}})));
    EXPECT_TRUE(bench.opened.empty());
  }
}

TEST(Entry, APortInUseHaltsWith2) {
  Bench bench;
  auto held = bench.line.Open();  // someone else has it
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(bench.Run({"2", "9600", "?"}), 2);
  // The second line says why: the bench's line, held, is in use.
  EXPECT_EQ(bench.Output(), Lines(Join({kBanner,
                                        {"** COM PORT IS NOT AVAILABLE **",
                                         "COM2: is in use by another program", kClosing}})));
  EXPECT_EQ(bench.opened, std::vector<std::string>{"COM2:"});
  EXPECT_TRUE(bench.unit.WireLog().empty());
}

TEST(Entry, WholeRunsByCommandLine) {
  // The report's queries and the end: data source, option, identification, serial, mode byte,
  // used bytes, commands disabled.
  const std::string report = "M`\x80SP@A";
  struct Case {
    std::vector<std::string> args;
    uint32_t unitBaud;
    std::vector<int> tries;        // the bauds searched, none without F
    std::string afterCommandMode;  // the PC's bytes after the last 0x90
    const char* why;
  } cases[] = {
      {{"F", "2"}, 19200, {19200}, "PA", "F before the port: no job, only the mode byte"},
      {{"2", "57600", "?"}, 57600, {}, report, "57600 is a baud"},
      {{"2", "9600", "4800", "?"}, 4800, {}, report, "the last number is the baud"},
      {{"0", "2", "9600", "?"}, 9600, {}, report, "a port of 0 is replaced"},
      {{"2", "9600", "?c"}, 9600, {}, report, "only the first letter: no configuration"},
      {{"2", "0", "F", "?"}, 19200, {19200}, report, "baud 0 is no baud"},
      {{"2", "9600", "F", "?"}, 57600, {19200, 57600}, report, "a baud and F: the search runs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Bench bench;
    bench.unit.State().pcBaud = c.unitBaud;
    EXPECT_EQ(bench.Run(c.args), 0);
    EXPECT_EQ(bench.opened, std::vector<std::string>{"COM2:"});
    EXPECT_EQ(bench.line.Settings().baud, c.unitBaud);
    EXPECT_EQ(Tries(bench.Output()), c.tries);
    std::string pc = bench.PcBytes();
    size_t at = pc.rfind(static_cast<char>(cmdEnterCommands));
    ASSERT_NE(at, std::string::npos) << bench.WireText();
    EXPECT_EQ(pc.substr(at + 1), c.afterCommandMode) << bench.WireText();
    Rows rows = bench.Rows();
    if (!c.tries.empty()) {
      EXPECT_TRUE(HasRow(rows, "Vantorel found on COM2:" + std::to_string(c.unitBaud)))
          << bench.Output();
    }
    if (c.afterCommandMode == report) {
      EXPECT_TRUE(HasRow(rows, "/-Status" + std::string(63, '-') + "\\")) << bench.Output();
    }
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[rows.size() - 2], "Commands are now disabled");
    EXPECT_EQ(rows.back(), kClosing);
  }
}

// A device named on the command line stands for the port in every message that names it.
TEST(Entry, MessagesNameTheDeviceAsGiven) {
  struct Case {
    std::vector<std::string> args;
    bool silent;
    const char* row;
  } cases[] = {
      {{"/dev/ttyUSB0", "9600", "?"}, true, "** Vantorel not found on /dev/ttyUSB0:9600"},
      {{"F", "/dev/ttyUSB0", "?"}, true, "** Vantorel not found on /dev/ttyUSB0"},
      {{"/dev/ttyUSB0", "F"}, false, "Vantorel found on /dev/ttyUSB0:9600"},
      {{"2", "F"}, false, "Vantorel found on COM2:9600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    Bench bench;
    bench.unit.FaultSwitches().silent = c.silent;
    EXPECT_EQ(bench.Run(c.args), 0);
    EXPECT_TRUE(HasRow(bench.Rows(), c.row)) << bench.Output();
  }
}

}  // namespace
