// The real vtset binary: halt codes, the port lock between two programs, and a signal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/serial_line.h"
#include "platform/time_source.h"
#include "platform/tty_line.h"

extern char** environ;

namespace {

// A vtset started with the arguments, stdin a pipe that the test holds (no keys, no end of
// input), stdout and stderr read back.
class Vtset {
 public:
  explicit Vtset(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> all = {VTSET_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, VTSET_BINARY, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Vtset() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
  }

  // Reads output until it holds `text` or the time is up.
  bool WaitForOutput(const std::string& text, int ms = 5000) {
    while (output_.find(text) == std::string::npos) {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return false;
      char buf[4096];
      ssize_t n = read(stdout_, buf, sizeof buf);
      if (n <= 0) return false;
      output_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  // Waits for the end (at most 10 s), reads the rest of the output; the exit status or -1.
  int Wait() {
    WaitForOutput("\x01never", 10000);  // to the end of output
    int status = 0;
    pid_t done = waitpid(pid_, &status, 0);
    pid_ = -1;
    if (done <= 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  void Signal(int sig) { kill(pid_, sig); }
  const std::string& Output() const { return output_; }
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string output_;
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
    EXPECT_EQ(v.Wait(), 1);
    const std::string& out = v.Output();
    EXPECT_EQ(out.find(kBanner), 0u) << out;
    EXPECT_NE(out.find(kUsageLast), std::string::npos) << out;
    EXPECT_TRUE(EndsWithClosingLine(out)) << out;
  }
}

TEST(VtsetBinary, MissingDeviceIsNotAvailable) {
  Vtset v({"/dev/does-not-exist", "9600", "?"});
  ASSERT_TRUE(v.Started());
  EXPECT_EQ(v.Wait(), 2);
  EXPECT_NE(v.Output().find(kNotAvailable), std::string::npos) << v.Output();
  EXPECT_EQ(v.Output().find("Usage:"), std::string::npos);
  EXPECT_TRUE(EndsWithClosingLine(v.Output())) << v.Output();
}

struct Pty {
  Pty() {
    int slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    path = name;
    close(slave);
  }
  ~Pty() {
    if (master >= 0) close(master);
  }
  int master = -1;
  std::string path;
};

TEST(VtsetBinary, APortHeldByAnotherProgramIsNotAvailable) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  std::string error;
  auto held = platform::OpenTtyLine(pty.path, &error);  // the lock a first vtset takes
  ASSERT_NE(held, nullptr) << error;
  Vtset v({pty.path, "9600", "?"});
  ASSERT_TRUE(v.Started());
  EXPECT_EQ(v.Wait(), 2);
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
    ASSERT_TRUE(first.WaitForOutput(kBanner));
    // The port is opened right after the banner; a second vtset finds it taken.
    uint32_t until = platform::GetTickCount() + 300;
    while (static_cast<int32_t>(until - platform::GetTickCount()) > 0)
      platform::IdleUntilMs(until);
    if (sig == SIGTERM) {
      Vtset second({pty.path, "9600", "?"});
      ASSERT_TRUE(second.Started());
      EXPECT_EQ(second.Wait(), 2);
      EXPECT_NE(second.Output().find(kNotAvailable), std::string::npos) << second.Output();
    }
    first.Signal(sig);
    EXPECT_EQ(first.Wait(), 128 + sig) << first.Output();
    std::string error;
    EXPECT_NE(platform::OpenTtyLine(pty.path, &error), nullptr) << "still locked: " << error;
  }
}

}  // namespace
