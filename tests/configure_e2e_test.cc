// End to end: keys piped into the real vtset configure a vtsim unit kept in a --state file;
// after a restart of the unit the next run finds it at its new baud and reports the new
// settings. Real time, a few seconds.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "e2e_program.h"

namespace {

struct RunResult {
  int status = -1;
  std::string output;
};

// vtset with the arguments and the keys on a pipe that ends after them.
RunResult RunVtset(const std::vector<std::string>& args, const std::string& keys) {
  RunResult r;
  std::vector<std::string> argv = {VtsetProgram()};
  argv.insert(argv.end(), args.begin(), args.end());
  Child vtset(argv, ChildOptions().OwnStderr());
  if (!vtset.Type(keys)) r.status = -2;
  vtset.CloseInput();
  vtset.WaitForWithin("", 60000);
  r.output = vtset.Output();
  if (!vtset.Started()) return r;
  vtset.Signal(SIGKILL);  // only if the output stopped without an end; harmless after one
  int status = vtset.Wait();
  if (status >= 0) r.status = status;
  return r;
}

// One vtsim on a pseudo-terminal, with its state in a file; ended by SIGTERM, its normal way
// out, so that the state is written as it ends.
std::unique_ptr<Child> StartUnit(const std::string& state, std::string* path) {
  return StartVtsim({"--state", state}, path, ChildOptions().OwnStderr().EndWith(SIGTERM));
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
    std::string path;
    auto unit = StartUnit(state, &path);
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    // PC 19200, data 300, 8E, 7-bit, HW Flow. The first key also ends the wait for DSR and
    // CTS, which a pseudo-terminal does not have.
    RunResult run = RunVtset({path, "9600", "C"}, "1\n3\n8e\n7\nf\n");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "Data Source : 9600,8N")) << run.output;
    EXPECT_TRUE(Has(run.output, "Vantorel Defaults Set")) << run.output;
    // The unit is now in HW Flow mode: the run ends by resuming it, at the new baud.
    EXPECT_TRUE(Has(run.output, "Resuming flow mode.")) << run.output;
  }
  {
    std::string path;
    auto unit = StartUnit(state, &path);
    RunResult run = RunVtset({path, "F", "?"}, "\n");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "Vantorel found on " + path + ":19200")) << run.output;
    for (const char* line : {"PC Baud : 19200", "Data Source : 300,8E",
                             "Data Option : 7-bit ASCII only", "Default : HW Flow mode"})
      EXPECT_TRUE(Has(run.output, line)) << line << "\n" << run.output;
  }
  fs::remove_all(dir);
}

}  // namespace
