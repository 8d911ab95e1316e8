// vtset's trace beside vtsim's log, the real programs on a pseudo-terminal: the same bytes in
// the same order at both ends, and a SIGTERM in the middle of a download leaving a trace that
// holds everything up to the signal.
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "e2e_program.h"
#include "file_size_limit.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Traced {
  std::string toUnit;    // the bytes of every PC->unit line, in order
  std::string fromUnit;  // and of every unit->PC line
  bool timesGrow = true;
  std::string lastLine;
};

// Reads either end's lines: "<ms>  <kind>  <hex bytes>  |<text>|".
Traced ReadTrace(const std::string& text) {
  Traced t;
  double last = -1;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream parts(line);
    double ms = 0;
    std::string kind;
    if (!(parts >> ms >> kind)) continue;
    if (ms < last) t.timesGrow = false;
    last = ms;
    t.lastLine = line;
    std::string* into = kind == "PC->unit" ? &t.toUnit : kind == "unit->PC" ? &t.fromUnit : nullptr;
    if (!into) continue;
    for (std::string h; parts >> h && h.size() == 2 && h[0] != '|';)
      into->push_back(static_cast<char>(std::stoi(h, nullptr, 16)));
  }
  return t;
}

class TraceEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(VTSIM_BINARY).empty()) GTEST_SKIP() << "vtsim is not built";
    char buf[] = "/tmp/vtset-trace-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(buf), nullptr);
    dir_ = buf;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::unique_ptr<Child> Vtsim(std::vector<std::string> args, std::string* path) {
    args.push_back("--log");
    return StartVtsim(args, path, ChildOptions().In(dir_).StderrTo(dir_ + "/vtsim.log"));
  }
  std::unique_ptr<Child> Vtset(std::vector<std::string> args) {
    args.insert(args.begin(), VtsetProgram());
    args.push_back("--trace=" + dir_ + "/vtset.trace");
    auto vtset = std::make_unique<Child>(args, ChildOptions().In(dir_));
    vtset->Type(" ");  // a pty has no DSR or CTS: a key ends that wait at once
    return vtset;
  }
  std::string dir_;
};

TEST_F(TraceEndToEnd, BothEndsSeeTheSameBytesInTheSameOrder) {
  std::string path;
  auto sim = Vtsim({"--baud", "19200"}, &path);
  auto vtset = Vtset({path, "19200", "?", "#"});
  EXPECT_EQ(vtset->WaitWithin(30000), 0) << vtset->Output();
  // vtsim's log is written as the bytes pass, not when vtsim ends: it is whole while vtsim
  // still runs.
  const std::string logText = ReadAll(dir_ + "/vtsim.log");
  sim->Stop();
  const std::string traceText = ReadAll(dir_ + "/vtset.trace");
  Traced trace = ReadTrace(traceText);
  Traced log = ReadTrace(logText);
  ASSERT_FALSE(trace.toUnit.empty()) << traceText;
  EXPECT_EQ(trace.toUnit, log.toUnit) << traceText << "\n---\n" << logText;
  EXPECT_EQ(trace.fromUnit, log.fromUnit) << traceText << "\n---\n" << logText;
  EXPECT_TRUE(trace.timesGrow) << traceText;
  EXPECT_TRUE(log.timesGrow) << logText;
  EXPECT_NE(traceText.find("job       end ShowFlashStatus: done"), std::string::npos) << traceText;
}

TEST_F(TraceEndToEnd, SigtermMidDownloadLeavesEverythingUpToTheSignal) {
  std::string path;
  auto sim = Vtsim({"--baud", "57600", "--data-count", "200000"}, &path);
  auto vtset = Vtset({path, "57600", "G"});
  // Far enough in that the trace's buffer has been written out more than once.
  ASSERT_TRUE(vtset->WaitFor("Downloaded 40960", 30000)) << vtset->Output();
  vtset->Signal(SIGTERM);
  vtset->WaitFor("", 30000);
  vtset->Wait();
  sim->Stop();
  const std::string traceText = ReadAll(dir_ + "/vtset.trace");
  Traced trace = ReadTrace(traceText);
  Traced log = ReadTrace(ReadAll(dir_ + "/vtsim.log"));
  EXPECT_GT(traceText.size(), 2u * 64 * 1024);
  // Every byte vtset wrote is in its trace; every byte it read, too, and the unit sent them.
  EXPECT_EQ(trace.toUnit, log.toUnit);
  EXPECT_GE(trace.fromUnit.size(), 40960u);
  EXPECT_TRUE(log.fromUnit.compare(0, trace.fromUnit.size(), trace.fromUnit) == 0)
      << "the trace's unit bytes are not what the unit sent";
  EXPECT_NE(traceText.find("block 160, attempt 1 (cmdNextBlock): good, 256 bytes"),
            std::string::npos);
  EXPECT_TRUE(trace.timesGrow);
  EXPECT_NE(trace.lastLine.find("run       end"), std::string::npos) << trace.lastLine;
  EXPECT_NE(traceText.find("run       halt with code 143"), std::string::npos);
}

// A trace whose writes fail (a full disk, a file-size limit, where the write fails with EFBIG
// and SIGXFSZ is ignored) leaves the run as it was, and says so at the end.
TEST_F(TraceEndToEnd, ATraceThatCannotBeWrittenIsReportedAtTheEnd) {
  struct Case {
    const char* what;
    std::string trace;
    rlim_t sizeLimit;  // 0: none
    std::string action;
    const char* shown;
  };
  // The download's 8000 bytes fit under the limit; its trace, 64 KiB in, does not.
  const Case cases[] = {{"full disk", "/dev/full", 0, "#", "Flash Status"},
                        {"file-size limit", "vtset.trace", 16384, "G", "Downloaded 8000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.sizeLimit == 0 && !fs::exists(c.trace)) continue;
    std::string path;
    auto sim = Vtsim({"--baud", "57600", "--data-count", "8000"}, &path);
    std::unique_ptr<FileSizeLimit> limit;
    if (c.sizeLimit) limit = std::make_unique<FileSizeLimit>(c.sizeLimit);
    Child vtset({VtsetProgram(), path, "57600", c.action, "--strict", "--trace=" + c.trace},
                ChildOptions().In(dir_));
    limit.reset();  // the program has it; vtsim and this test do not
    vtset.Type(" ");
    EXPECT_EQ(vtset.WaitWithin(30000), 0) << vtset.Output();
    sim->Stop();
    EXPECT_NE(vtset.Output().find(c.shown), std::string::npos) << vtset.Output();
    EXPECT_NE(vtset.Output().find("** The trace " + c.trace + " is incomplete: "),
              std::string::npos)
        << vtset.Output();
  }
}

}  // namespace

namespace {

// --strict end to end: the real vtset against vtsim's faults, one run per code, and each fault
// once without --strict (the default codes stay).
TEST_F(TraceEndToEnd, StrictCodesAgainstVtsimFaults) {
  struct Case {
    const char* what;
    std::vector<std::string> sim;  // vtsim's faults
    std::string action;
    int strictCode;
  } cases[] = {
      {"all done", {}, "#", 0},
      {"unit not found", {"--silent"}, "?", 3},
      {"status not reset", {"--no-ack", "0x51"}, "R", 4},
  };
  for (const Case& c : cases) {
    for (bool strict : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (strict ? " with --strict" : ""));
      std::string path;
      std::vector<std::string> simArgs = c.sim;
      simArgs.insert(simArgs.begin(), {"--baud", "57600"});
      auto sim = StartVtsim(simArgs, &path, ChildOptions().In(dir_));
      std::vector<std::string> args{VtsetProgram(), path, "57600", c.action};
      if (strict) args.push_back("--strict");
      Child vtset(args, ChildOptions().In(dir_));
      vtset.Type(" ");
      EXPECT_EQ(vtset.WaitWithin(30000), strict ? c.strictCode : 0) << vtset.Output();
      sim->Stop();
    }
  }
}

}  // namespace
