// vtsim end to end: a raw client on its pseudo-terminal wakes and identifies the unit at its
// baud, gets nothing at another, and a --state file carries the unit over a restart.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

// One vtsim process, its stdout read back (its first line the slave's path) and its stderr
// the test's; SIGTERM ends it.
class Vtsim {
 public:
  explicit Vtsim(const std::vector<std::string>& args)
      : child_(StartVtsim(args, &path_, ChildOptions().OwnStderr().EndWith(SIGTERM))) {}
  // SIGTERM, then the exit status.
  int Stop() { return child_->Stop(); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<Child> child_;
};

// A raw client on the slave.
class Client {
 public:
  explicit Client(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    SetBaud(B9600);
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  // fromScratch: the settings built from nothing, as a program may set them, instead of
  // changed from what the line holds.
  void SetBaud(speed_t speed, bool fromScratch = false) {
    termios t{};
    if (!fromScratch) tcgetattr(fd_, &t);
    cfmakeraw(&t);
    t.c_cflag |= CREAD | CLOCAL;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(fd_, TCSANOW, &t);
  }
  // Writes the bytes and collects what comes back until `quietMs` pass without a byte; the
  // number of reads that gave bytes in *reads when asked.
  std::string Exchange(const std::string& bytes, int quietMs = 300, int* reads = nullptr) {
    if (write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return "!";
    std::string got;
    pollfd p{fd_, POLLIN, 0};
    while (poll(&p, 1, quietMs) > 0) {
      char buf[256];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      if (reads) ++*reads;
    }
    return got;
  }

 private:
  int fd_ = -1;
};

TEST(VtsimE2e, WakesAndIdentifiesAtItsBaudAndIsSilentAtAnother) {
  Vtsim vtsim({});
  ASSERT_EQ(vtsim.Path().rfind("/dev/pts/", 0), 0u) << vtsim.Path();
  Client client(vtsim.Path());
  ASSERT_TRUE(client.Ok());
  EXPECT_EQ(client.Exchange("\xFF"), "\x18");
  EXPECT_EQ(client.Exchange("\x80"), "\x06KELDRIM Vantorel V1.14");
  client.SetBaud(B19200);
  EXPECT_EQ(client.Exchange("\xFF"), "");
  client.SetBaud(B9600);
  EXPECT_EQ(client.Exchange("\xFF"), "\x18");
  EXPECT_EQ(vtsim.Stop(), 0);
}

// vtsim reads the slave's settings only when the pty tells it they changed: a program that
// sets them from nothing (and so clears what vtsim relies on for that news) is still heard at
// each new baud, the next change included.
TEST(VtsimE2e, HearsEveryBaudChangeOfAProgramThatSetsTheLineFromScratch) {
  Vtsim vtsim({"--baud", "2400"});
  Client client(vtsim.Path());
  ASSERT_TRUE(client.Ok());
  const struct {
    speed_t speed;
    const char* answer;
  } steps[] = {{B2400, "\x18"}, {B9600, ""}, {B2400, "\x18"}, {B1200, ""}, {B2400, "\x18"}};
  for (const auto& step : steps) {
    client.SetBaud(step.speed, true);
    EXPECT_EQ(client.Exchange("\xFF"), step.answer) << "speed code " << step.speed;
  }
}

// At --fifo 1 (the default) every byte of the unit reaches the PC on its own. A reader that a
// loaded machine schedules late finds two bytes waiting however the unit sent them, so the
// exchange is tried up to three times: a unit that hands on bytes in groups fails every try.
TEST(VtsimE2e, EachByteArrivesOnItsOwn) {
  Vtsim vtsim({"--baud", "2400", "--id", std::string(19, 'K')});
  Client client(vtsim.Path());
  client.SetBaud(B2400);
  int mostReads = 0;
  for (int attempt = 0; attempt < 3 && mostReads < 20; ++attempt) {
    int reads = 0;
    std::string reply = client.Exchange("\x80", 200, &reads);
    EXPECT_EQ(reply.size(), 20u);
    mostReads = std::max(mostReads, reads);
  }
  EXPECT_EQ(mostReads, 20);
}

TEST(VtsimE2e, AnswersArePacedAtTheUnitsBaud) {
  Vtsim vtsim({"--baud", "1200", "--id", std::string(59, 'K')});
  Client client(vtsim.Path());
  client.SetBaud(B1200);
  auto start = std::chrono::steady_clock::now();
  std::string reply = client.Exchange("\x80", 200);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
  EXPECT_EQ(reply.size(), 60u);
  // 60 bytes at 1200 baud are 500 ms on the wire; the client's quiet time adds 200.
  EXPECT_GE(ms, 480.0);
  std::printf("60 bytes at 1200 baud arrived over %.0f ms (200 ms of it the quiet wait)\n", ms);
}

TEST(VtsimE2e, StateSurvivesARestart) {
  std::string dir = std::filesystem::temp_directory_path() / ("vtsim-state-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string file = dir + "/unit.state";
  {
    Vtsim vtsim({"--state", file, "--mode", "0x08", "--data-count", "300"});
    Client client(vtsim.Path());
    EXPECT_EQ(client.Exchange("\x90"), "\x06");
    EXPECT_EQ(vtsim.Stop(), 0);
  }
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
  {
    Vtsim vtsim({"--state", file});
    Client client(vtsim.Path());
    EXPECT_EQ(client.Exchange("\x90"), "\x06");
    EXPECT_EQ(client.Exchange("\x50"), std::string("\x06\x08", 2));
    EXPECT_EQ(vtsim.Stop(), 0);
  }
  std::filesystem::remove_all(dir);
}

TEST(VtsimE2e, HelpAndBadOptions) {
  // The exit status and what came out (standard output and error together).
  auto run = [](const std::string& args, std::string* out = nullptr) {
    std::string cmd = std::string(VTSIM_BINARY) + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string text;
    char buf[512];
    for (size_t n; p != nullptr && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    int status = p != nullptr ? pclose(p) : -1;
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string out;
  EXPECT_EQ(run("--help"), 0);
  EXPECT_EQ(run("--version", &out), 0);
  EXPECT_EQ(out, std::string("vtsim ") + VTSET_VERSION + "\n");
  EXPECT_EQ(run("--no-such-option"), 1);
  EXPECT_EQ(run("--mode 300"), 1);
  EXPECT_EQ(run("--baud=38400", &out), 1);
  EXPECT_NE(out.find("--baud needs a baud the unit has"), std::string::npos) << out;
  // A state file that cannot be written ends vtsim at once, before it serves, with the reason.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run("--state=/nonexistent-dir/unit.state", &out), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(out.rfind("vtsim: cannot save the state: ", 0), 0u) << out;
}

}  // namespace
