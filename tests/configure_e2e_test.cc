// End to end: keys piped into the real vtset configure a vtsim unit kept in a --state file;
// after a restart of the unit the next run finds it at its new baud and reports the new
// settings. Real time, a few seconds.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

pid_t Spawn(const char* binary, const std::vector<std::string>& args, int in, int out) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in >= 0) posix_spawn_file_actions_adddup2(&fa, in, 0);
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  std::vector<std::string> all = {binary};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, binary, &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Reads fd until end of file, or until the deadline; stops at the first line end when asked.
std::string ReadAll(int fd, int ms, bool oneLine = false) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    end - std::chrono::steady_clock::now())
                                    .count());
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) break;
    char c[4096];
    ssize_t n = read(fd, c, oneLine ? 1 : sizeof c);
    if (n <= 0) break;
    if (oneLine && c[0] == '\n') break;
    got.append(c, static_cast<size_t>(n));
  }
  return got;
}

// One vtsim on a pseudo-terminal, with its state in a file.
class Unit {
 public:
  explicit Unit(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = Spawn(VTSIM_BINARY, args, -1, out[1]);
    close(out[1]);
    path_ = ReadAll(out[0], 5000, /*oneLine=*/true);
    close(out[0]);
  }
  ~Unit() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& Path() const { return path_; }

 private:
  pid_t pid_ = -1;
  std::string path_;
};

struct RunResult {
  int status = -1;
  std::string output;
};

// vtset with the arguments and the keys on a pipe that ends after them.
RunResult RunVtset(const std::vector<std::string>& args, const std::string& keys) {
  RunResult r;
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return r;
  pid_t pid = Spawn(VTSET_BINARY, args, in[0], out[1]);
  close(in[0]);
  close(out[1]);
  if (write(in[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) r.status = -2;
  close(in[1]);
  r.output = ReadAll(out[0], 60000);
  close(out[0]);
  if (pid <= 0) return r;
  kill(pid, SIGKILL);  // only if the output stopped without an end; harmless after one
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

bool Has(const std::string& output, const std::string& text) {
  return output.find(text) != std::string::npos;
}

TEST(ConfigureE2e, PipedKeysConfigureTheUnitAndTheNextRunReportsIt) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("vtset-configure-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string state = (dir / "unit.state").string();

  {
    Unit unit({"--state", state});
    ASSERT_EQ(unit.Path().rfind("/dev/pts/", 0), 0u) << unit.Path();
    // PC 19200, data 300, 8E, 7-bit, HW Flow. The first key also ends the wait for DSR and
    // CTS, which a pseudo-terminal does not have.
    RunResult run = RunVtset({unit.Path(), "9600", "C"}, "1\n3\n8e\n7\nf\n");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "Data Source : 9600,8N")) << run.output;
    EXPECT_TRUE(Has(run.output, "Vantorel Defaults Set")) << run.output;
    // The unit is now in HW Flow mode: the run ends by resuming it, at the new baud.
    EXPECT_TRUE(Has(run.output, "Resuming flow mode.")) << run.output;
  }
  {
    Unit unit({"--state", state});
    RunResult run = RunVtset({unit.Path(), "F", "?"}, "\n");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "Vantorel found on " + unit.Path() + ":19200")) << run.output;
    for (const char* line : {"PC Baud : 19200", "Data Source : 300,8E",
                             "Data Option : 7-bit ASCII only", "Default : HW Flow mode"})
      EXPECT_TRUE(Has(run.output, line)) << line << "\n" << run.output;
  }
  fs::remove_all(dir);
}

}  // namespace
