// The program's entry on the bench: the screen and halt code of a bad command line and of a
// port that cannot be had, and whole runs for the command lines whose meaning is easy to get
// wrong.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "testkit/bench.h"
#include "testkit/line_testing.h"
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

// --help on every system: the usage word for word first, without the banner, then the lines
// the program adds; the system's port forms and quoting go into those, never into the usage.
TEST(Entry, HelpIsTheUsageWordForWordThenTheAdditions) {
  Bench bench;
  EXPECT_EQ(bench.Run({"--help"}), 0);
  Rows rows = bench.Rows();
  ASSERT_GT(rows.size(), kUsage.size()) << bench.Output();
  EXPECT_EQ(Rows(rows.begin(), rows.begin() + static_cast<long>(kUsage.size())), kUsage);
  EXPECT_EQ(rows[kUsage.size()], "");
  EXPECT_EQ(rows[kUsage.size() + 1], "Also:");
  EXPECT_TRUE(HasRow(rows, "Options:")) << bench.Output();
  EXPECT_TRUE(HasRow(rows, "Exit codes: 0 the run ended (a failure it met is shown on the screen)"))
      << bench.Output();
}

// Each fault of a command line: standard output holds the banner, the usage and the closing
// line, byte for byte (leading and trailing blanks of the usage count too), and standard error
// the one line that says what is wrong.
TEST(Entry, ABadCommandLineSaysWhyOnStandardErrorAboveTheUsage) {
  const char kBauds[] = " is not a baud the unit has (300, 600, 1200, 2400, 4800, 9600, 19200, 57600)";
  const struct {
    std::vector<std::string> args;
    std::string why;
    bool screenOnError = false;  // --report=-: the screen is standard error, the line on it
  } cases[] = {
      {{}, "too few arguments: a port, a baud (or F) and an action are needed"},
      {{"2"}, "too few arguments: a port, a baud (or F) and an action are needed"},
      {{"2", "9600"}, "no action: one of F ? C R D G is needed"},
      // A word that asks for nothing is named only where the line is bad already.
      {{"2", "9600", "status", "xray"}, "no action: \"status\" begins with none of F ? C R D G"},
      {{"2", "?"}, "no baud, and no F to find it"},
      {{"2", "38400", "?"}, std::string("38400") + kBauds},
      {{"2", "4294976896", "?"}, std::string("4294976896") + kBauds},
      {{"5", "9600", "?"}, "port 5 is not 1, 2, 3 or 4"},
      {{"0", "9600", "?"}, "port 9600 is not 1, 2, 3 or 4"},  // the 0 is replaced by 9600
      {{"9600", "?", "-x"}, "port 9600 is not 1, 2, 3 or 4"},
      {{"?", "F", "R"}, "no port: 1, 2, 3, 4 or a device is needed"},
      {{"/dev/ttyUSB0", "2", "9600", "?"}, "two ports given: /dev/ttyUSB0 and port number 2"},
      {{"/dev/ttyUSB0", "/dev/ttyUSB1", "9600", "?"},
       "two ports given: /dev/ttyUSB0 and /dev/ttyUSB1"},
      {{"2", "9600", "?", "--stirct"}, "unknown option --stirct; vtset --help lists them"},
      {{"--verbose", "2", "9600", "?"}, "unknown option --verbose; vtset --help lists them"},
      {{"2", "9600", "?", "--strict=yes", "--stirct"}, "--strict takes no value"},
      {{"2", "9600", "G", "D", "--strict"}, "D is never done together with G"},
      {{"--strict", "2", "9600", "z", "g"}, "Z is never done together with G"},
      {{"2", "9600", "?", "--set=pc=9600"},
       "--set gives the answers of the configuration: it needs the C action"},
      {{"2", "9600", "?", "--report"},
       "--report needs a file: --report=FILE, or --report=- for standard output"},
      {{"2", "9600", "?", "--report=-", "--trace=-"},
       "--report=- and --trace=- cannot be given together: the screen and the trace would "
       "share standard error",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Bench bench;
    EXPECT_EQ(bench.Run(c.args), 1);
    if (c.screenOnError) {
      EXPECT_EQ(bench.Output(), Lines(Join({kBanner, {"** " + c.why}, kUsage, {kClosing}})));
      EXPECT_TRUE(bench.ErrorLines().empty());
    } else {
      EXPECT_EQ(bench.Output(), Lines(Join({kBanner, kUsage, {kClosing}})));
      EXPECT_EQ(bench.ErrorLines(), std::vector<std::string>{"** " + c.why});
    }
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
  EXPECT_TRUE(bench.Wire().empty());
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

namespace {

// With standard output a file and standard error another, the lines that say what went wrong
// reach standard error too, once each, and nothing else does.
TEST(Entry, ErrorLinesAreCopiedToStandardErrorWhenItIsAnotherFile) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    void (*fault)(sim::Unit&);
    std::vector<std::string> copies;
  } cases[] = {
      {"a good run", {"2", "9600", "?", "G"}, [](sim::Unit&) {}, {}},
      {"a silent unit", {"2", "9600", "?"}, [](sim::Unit& u) { u.FaultSwitches().silent = true; },
       {"** Vantorel not found on COM2:9600"}},
      {"a block never answered",
       {"2", "9600", "G"},
       [](sim::Unit& u) {
         for (int n : {1, 2, 3}) u.FaultSwitches().blockFaults[n].noAck = true;
       },
       {"Downloading data: Last error = No ACK"}},
      {"no flash status, no reset, no closing acknowledgement",
       {"2", "9600", "#", "R"},
       [](sim::Unit& u) {
         u.FaultSwitches().flashSilent = true;
         u.FaultSwitches().noAck = {cmdResetStatus, cmdDisableCommands};
       },
       {"Flash Status: FSR : Error", "Resetting status: Status NOT reset",
        "**Error disabling commands"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    c.fault(bench.unit);
    bench.CopyErrorLines(true);
    EXPECT_EQ(bench.Run(c.args), 0);
    EXPECT_EQ(bench.ErrorLines(), c.copies) << bench.Output();
  }
}

}  // namespace

namespace {

// A line whose writes throw what the standard library throws when memory runs out: the first
// write of `byte`, and every write after it when `always`.
class ThrowingLine : public platform::SerialLine {
 public:
  ThrowingLine(std::unique_ptr<platform::SerialLine> line, uint8_t byte, bool always)
      : line_(std::move(line)), byte_(byte), always_(always) {}
  void Configure(const platform::LineSettings& s) override { line_->Configure(s); }
  platform::LineSettings Settings() const override { return line_->Settings(); }
  int Read(uint8_t* buf, int max) override { return line_->Read(buf, max); }
  int Write(const uint8_t* buf, int n) override {
    if ((thrown_ && always_) || (!thrown_ && n > 0 && buf[0] == byte_)) {
      thrown_ = true;
      throw std::bad_alloc();
    }
    return line_->Write(buf, n);
  }
  int InputCount() override { return line_->InputCount(); }
  int OutputCount() override { return line_->OutputCount(); }
  void SetDTR(bool on) override { line_->SetDTR(on); }
  void SetRTS(bool on) override { line_->SetRTS(on); }
  uint8_t ModemStatus() override { return line_->ModemStatus(); }
  void PurgeInput() override { line_->PurgeInput(); }
  void PurgeOutput() override { line_->PurgeOutput(); }

 private:
  std::unique_ptr<platform::SerialLine> line_;
  uint8_t byte_;
  bool always_;
  bool thrown_ = false;
};

// What the standard library throws ends the run with one line and code 70, through the exit
// procedures: the unit is left as a halt leaves it, and an exit procedure that throws again
// is given up while the rest of them still run.
TEST(Entry, WhatTheLibraryThrowsStopsTheRunWith70) {
  struct Case {
    const char* name;
    bool always;
    bool commandModeAfter;
  };
  for (Case c : {Case{"once, mid-download", false, false},
                 Case{"again in the closing step", true, true}}) {
    SCOPED_TRACE(c.name);
    Bench bench;
    std::string data(3000, '\x33');
    bench.unit.State().data.assign(data.begin(), data.end());
    platform::SetLineOpener([&](const std::string&, std::string*) {
      return std::unique_ptr<platform::SerialLine>(
          new ThrowingLine(bench.line.Open(), cmdNextBlock, c.always));
    });
    EXPECT_EQ(bench.Run({"2", "9600", "G", "--report=report.json"}), 70) << bench.Output();
    const std::string report = bench.FileText("report.json");
    EXPECT_NE(report.find("\"name\": \"internal_error\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"reason\": \"vtset stopped: Cannot allocate memory\""),
              std::string::npos)
        << report;
    const Rows rows = bench.Rows();
    EXPECT_TRUE(HasRow(rows, "** vtset stopped: Cannot allocate memory")) << bench.Output();
    EXPECT_EQ(HasRow(rows, "Commands are now disabled"), !c.commandModeAfter) << bench.Output();
    EXPECT_EQ(bench.unit.InCommandMode(), c.commandModeAfter);
    EXPECT_FALSE(bench.line.IsOpen()) << "the port is closed on the way out";
    EXPECT_EQ(bench.FileText("Download.raw"), data.substr(0, 256));
  }
}

}  // namespace
