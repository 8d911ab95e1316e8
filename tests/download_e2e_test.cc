// The real vtset against vtsim on a pseudo-terminal: 100 KiB downloaded byte exact, and a
// SIGTERM in the middle of a download leaving exactly the accepted blocks.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A child process with its stdout read back; stdin a pipe held open by the test.
class Child {
 public:
  Child(const std::string& dir, std::vector<std::string> argv) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(in[1]);
      close(out[0]);
      if (chdir(dir.c_str()) != 0) _exit(126);
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
  }
  bool Started() const { return pid_ > 0; }
  void Type(const std::string& keys) {
    ssize_t n = write(stdin_, keys.data(), keys.size());
    (void)n;
  }
  // Reads output until it holds text (searched from `from`) or ms pass without output.
  bool WaitFor(const std::string& text, int ms, size_t from = 0) {
    while (output_.find(text, from) == std::string::npos) {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return false;
      char buf[4096];
      ssize_t n = read(stdout_, buf, sizeof buf);
      if (n <= 0) return false;
      output_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  void Signal(int sig) { kill(pid_, sig); }
  // The exit status (128 + signal for a signal), after reading the rest of the output.
  int Wait() {
    WaitFor("\x01never", 30000);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& Output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string output_;
};

class DownloadEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(VTSIM_BINARY).empty()) GTEST_SKIP() << "vtsim is not built";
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
    std::vector<std::string> argv{VTSIM_BINARY, "--baud", baud, "--data-file", "unit.bin"};
    argv.insert(argv.end(), more.begin(), more.end());
    auto sim = std::make_unique<Child>(dir_, argv);
    EXPECT_TRUE(sim->WaitFor("\n", 5000));
    *path = sim->Output().substr(0, sim->Output().find('\n'));
    fs::create_directory(dir_ + "/work");
    return sim;
  }
  std::unique_ptr<Child> StartVtset(const std::string& path, const std::string& baud) {
    auto vtset = std::make_unique<Child>(
        dir_ + "/work", std::vector<std::string>{VTSET_BINARY, path, baud, "G"});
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
  EXPECT_EQ(vtset->Wait(), 0) << vtset->Output();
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
  EXPECT_EQ(vtset->Wait(), 0) << vtset->Output();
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
  EXPECT_EQ(vtset->Wait(), 128 + SIGTERM) << vtset->Output();
  std::string got = Downloaded();
  EXPECT_EQ(got.size() % 256, 0u);
  EXPECT_GE(got.size(), 5120u);
  EXPECT_LT(got.size(), data.size());
  EXPECT_TRUE(got == data.substr(0, got.size()));
}

}  // namespace
