// The real vtset binary: halt codes, the port lock between two programs, and a signal.
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "e2e_program.h"
#include "platform/line/serial_line.h"
#include "platform/time/time_source.h"
#include "platform/line/tty_line.h"

#include "pty_pair.h"

namespace {

// A vtset started with the arguments, stdin a pipe that the test holds (no keys, no end of
// input), stdout and stderr read back.
class Vtset : public Child {
 public:
  explicit Vtset(const std::vector<std::string>& args) : Child(WithBinary(args)) {}

  // Reads the rest of the output (until 10 s pass without any), waits for the end; the exit
  // status or -1.
  int Finish() {
    WaitFor("", 10000);
    return Wait();
  }

 private:
  static std::vector<std::string> WithBinary(const std::vector<std::string>& args) {
    std::vector<std::string> all = {VtsetProgram()};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
};

const char kBanner[] = "Keldrim Vantorel Setter";
const char kUsageLast[] = "      VTSET 2 F ?";
const char kClosing[] = "(Press Alt-F4 to close this window)";
const char kNotAvailable[] = "** COM PORT IS NOT AVAILABLE **";

bool EndsWithClosingLine(const std::string& out) {
  size_t at = out.rfind(kClosing);
  return at != std::string::npos && out.find_first_not_of("\r\n", at + sizeof kClosing - 1) ==
                                        std::string::npos;
}

TEST(VtsetBinary, BadCommandLinesShowTheUsageAndHaltWith1) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"2"}, {"2", "38400", "?"}, {"/dev/ttyUSB0", "2", "9600", "?"}}) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0] + " ...");
    Vtset v(args);
    ASSERT_TRUE(v.Started());
    EXPECT_EQ(v.Finish(), 1);
    const std::string& out = v.Output();
    EXPECT_EQ(out.find(kBanner), 0u) << out;
    EXPECT_NE(out.find(kUsageLast), std::string::npos) << out;
    EXPECT_TRUE(EndsWithClosingLine(out)) << out;
  }
}

TEST(VtsetBinary, MissingDeviceIsNotAvailable) {
  Vtset v({"/dev/does-not-exist", "9600", "?"});
  ASSERT_TRUE(v.Started());
  EXPECT_EQ(v.Finish(), 2);
  EXPECT_NE(v.Output().find(kNotAvailable), std::string::npos) << v.Output();
  EXPECT_EQ(v.Output().find("Usage:"), std::string::npos);
  EXPECT_TRUE(EndsWithClosingLine(v.Output())) << v.Output();
}

TEST(VtsetBinary, APortHeldByAnotherProgramIsNotAvailable) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  std::string error;
  auto held = platform::OpenTtyLine(pty.path, &error);  // the lock a first vtset takes
  ASSERT_NE(held, nullptr) << error;
  Vtset v({pty.path, "9600", "?"});
  ASSERT_TRUE(v.Started());
  EXPECT_EQ(v.Finish(), 2);
  EXPECT_NE(v.Output().find(kNotAvailable), std::string::npos) << v.Output();
}

// A run waiting for DSR and CTS on a pseudo-terminal (which has neither) is stopped there by a
// signal: exit status 128 + the signal, the port closed on the way out.
TEST(VtsetBinary, ASignalMidRunHaltsWith128PlusTheSignal) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    Pty pty;
    ASSERT_GE(pty.master, 0);
    Vtset first({pty.path, "9600", "?"});
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(first.WaitFor(kBanner, 5000));
    // The port is opened right after the banner; a second vtset finds it taken.
    uint32_t until = platform::GetTickCount() + 300;
    while (static_cast<int32_t>(until - platform::GetTickCount()) > 0)
      platform::IdleUntilMs(until);
    if (sig == SIGTERM) {
      Vtset second({pty.path, "9600", "?"});
      ASSERT_TRUE(second.Started());
      EXPECT_EQ(second.Finish(), 2);
      EXPECT_NE(second.Output().find(kNotAvailable), std::string::npos) << second.Output();
    }
    first.Signal(sig);
    EXPECT_EQ(first.Finish(), 128 + sig) << first.Output();
    std::string error;
    EXPECT_NE(platform::OpenTtyLine(pty.path, &error), nullptr) << "still locked: " << error;
  }
}

}  // namespace
