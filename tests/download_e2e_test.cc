// The real vtset against vtsim on a pseudo-terminal: 100 KiB downloaded byte exact, and a
// SIGTERM in the middle of a download leaving exactly the accepted blocks.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "e2e_program.h"
#include "pty_pair.h"

namespace fs = std::filesystem;

namespace {

// The exit status, 128 + the signal for a signal, after reading the rest of the output (until
// 30 s pass without any).
int Finish(Child& child) {
  child.WaitFor("", 30000);
  int status = child.Wait();
  return child.KilledBy() ? 128 + child.KilledBy() : status;
}

class DownloadEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[] = "/tmp/vtset-download-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(buf), nullptr);
    dir_ = buf;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // Random bytes, so that a block lost, doubled or moved shows.
  std::string WriteData(size_t n) {
    std::mt19937 rng(12345);
    std::string data(n, '\0');
    for (char& c : data) c = static_cast<char>(rng() & 0xFF);
    std::ofstream(dir_ + "/unit.bin", std::ios::binary) << data;
    return data;
  }
  std::string Downloaded() const {
    std::ifstream in(dir_ + "/work/Download.raw", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // vtsim serving the data at the baud; the pty's path.
  std::unique_ptr<Child> StartVtsim(const std::string& baud, std::string* path,
                                    std::vector<std::string> more = {}) {
    std::vector<std::string> args{"--baud", baud, "--data-file", "unit.bin"};
    args.insert(args.end(), more.begin(), more.end());
    auto sim = ::StartVtsim(args, path, ChildOptions().In(dir_));
    EXPECT_NE(sim->Output().find('\n'), std::string::npos);
    fs::create_directory(dir_ + "/work");
    return sim;
  }
  std::unique_ptr<Child> StartVtset(const std::string& path, const std::string& baud) {
    auto vtset = std::make_unique<Child>(std::vector<std::string>{VtsetProgram(), path, baud, "G"},
                                         ChildOptions().In(dir_ + "/work"));
    // A pty has no DSR or CTS: a key ends that wait at once, and the download drops it.
    vtset->Type(" ");
    return vtset;
  }
  std::string dir_;
};

TEST_F(DownloadEndToEnd, HundredKibibytesByteExact) {
  std::string data = WriteData(100 * 1024);
  std::string path;
  auto sim = StartVtsim("57600", &path);
  auto vtset = StartVtset(path, "57600");
  EXPECT_EQ(Finish(*vtset), 0) << vtset->Output();
  EXPECT_NE(vtset->Output().find("Downloaded 102400"), std::string::npos) << vtset->Output();
  EXPECT_EQ(vtset->Output().find("Last error"), std::string::npos) << vtset->Output();
  EXPECT_TRUE(Downloaded() == data) << Downloaded().size() << " bytes of " << data.size();
}

// The unit's bytes reaching the PC in groups, as a UART's receive FIFO hands them on: a block
// may end in the middle of a group, and the next answer may follow in the same read.
TEST_F(DownloadEndToEnd, BytesArrivingInGroupsByteExact) {
  std::string data = WriteData(16 * 1024 + 77);
  std::string path;
  auto sim = StartVtsim("57600", &path, {"--fifo", "8"});
  auto vtset = StartVtset(path, "57600");
  EXPECT_EQ(Finish(*vtset), 0) << vtset->Output();
  EXPECT_EQ(vtset->Output().find("Last error"), std::string::npos) << vtset->Output();
  EXPECT_TRUE(Downloaded() == data) << Downloaded().size() << " bytes of " << data.size();
}

TEST_F(DownloadEndToEnd, SigtermLeavesExactlyTheAcceptedBlocks) {
  std::string data = WriteData(64 * 1024);
  std::string path;
  auto sim = StartVtsim("57600", &path);
  auto vtset = StartVtset(path, "57600");
  // Some blocks in: the progress row has shown 5120 bytes written.
  ASSERT_TRUE(vtset->WaitFor("Downloaded 5120", 20000)) << vtset->Output();
  vtset->Signal(SIGTERM);
  EXPECT_EQ(Finish(*vtset), 128 + SIGTERM) << vtset->Output();
  std::string got = Downloaded();
  EXPECT_EQ(got.size() % 256, 0u);
  EXPECT_GE(got.size(), 5120u);
  EXPECT_LT(got.size(), data.size());
  EXPECT_TRUE(got == data.substr(0, got.size()));
}

// A download killed part-way leaves the unit in command mode at its read position; the next
// download on the same unit starts there, ends at the empty block short of the unit's count,
// and says so: code 4 under --strict, never a good, short download.
TEST_F(DownloadEndToEnd, AfterASigkillTheNextDownloadSaysTheFileMayLackData) {
  std::string data = WriteData(16 * 1024);
  std::string path;
  auto sim = StartVtsim("57600", &path);
  auto first = StartVtset(path, "57600");
  ASSERT_TRUE(first->WaitFor("Downloaded 5120", 20000)) << first->Output();
  first->Signal(SIGKILL);
  EXPECT_EQ(Finish(*first), 128 + SIGKILL);
  const size_t before = Downloaded().size();
  ASSERT_LT(before, data.size());

  Child next({VtsetProgram(), "--strict", path, "57600", "G"}, ChildOptions().In(dir_ + "/work"));
  next.Type(" ");
  EXPECT_EQ(Finish(next), 4) << next.Output();
  const size_t written = Downloaded().size() - before;
  EXPECT_LT(written, data.size());
  EXPECT_NE(next.Output().find("** Downloaded " + std::to_string(written) + " of 16384 bytes "
                               "the unit reported: the file may lack data"),
            std::string::npos)
      << next.Output();
}

// vtset's port, joined to vtsim's: both ways pass until the unit has sent `passBytes`; from then
// on something else floods vtset's side with zeros, without a pause, and nothing passes.
class FloodAfter {
 public:
  FloodAfter(const std::string& simPath, size_t passBytes) : pass_(passBytes) {
    sim_ = open(simPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    if (sim_ >= 0 && tcgetattr(sim_, &t) == 0) {
      cfmakeraw(&t);
      cfsetispeed(&t, B57600);  // vtsim hears only bytes at its own baud
      cfsetospeed(&t, B57600);
      tcsetattr(sim_, TCSANOW, &t);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~FloodAfter() {
    stop_ = true;
    thread_.join();
    if (sim_ >= 0) close(sim_);
  }
  bool Ready() const { return sim_ >= 0 && pty_.master >= 0; }
  const std::string& Path() const { return pty_.path; }

 private:
  void Run() {
    static const char zeros[1024] = {};
    size_t passed = 0;
    char buf[512];
    while (!stop_) {
      pollfd fds[2] = {{pty_.master, POLLIN, 0}, {sim_, POLLIN, 0}};
      poll(fds, 2, 1);
      ssize_t n = read(pty_.master, buf, sizeof buf);
      if (n > 0 && passed < pass_) (void)!write(sim_, buf, static_cast<size_t>(n));
      if (passed < pass_) {
        n = read(sim_, buf, std::min(sizeof buf, pass_ - passed));
        if (n > 0) {
          (void)!write(pty_.master, buf, static_cast<size_t>(n));
          passed += static_cast<size_t>(n);
        }
      } else {
        (void)!write(pty_.master, zeros, sizeof zeros);
      }
    }
  }

  Pty pty_;
  int sim_ = -1;
  size_t pass_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A line that stops going quiet in the middle of a download: the block under way fails, its
// drain gives up after 5 s with the reason as the last error, and the download stops with the
// blocks accepted before, whole; under --strict, code 4.
TEST_F(DownloadEndToEnd, ALineThatNeverGoesQuietStopsTheDownload) {
  std::string data = WriteData(16 * 1024);
  std::string path;
  auto sim = StartVtsim("57600", &path);
  // The wake-up, command mode and the queries, then two blocks and some of the third.
  FloodAfter flood(path, 1000);
  ASSERT_TRUE(flood.Ready());
  Child vtset({VtsetProgram(), "--strict", flood.Path(), "57600", "G"},
              ChildOptions().In(dir_ + "/work"));
  vtset.Type(" ");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Finish(vtset), 4) << vtset.Output();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - t0).count();
  EXPECT_NE(vtset.Output().find("Last error = The line never went quiet: is something else "
                                "sending on " + flood.Path() + "?"),
            std::string::npos)
      << vtset.Output();
  const std::string got = Downloaded();
  EXPECT_EQ(got.size() % 256, 0u);
  EXPECT_GT(got.size(), 0u);
  EXPECT_TRUE(got == data.substr(0, got.size()));
  EXPECT_LT(ms, 20000);
}

}  // namespace
