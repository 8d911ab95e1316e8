// The read calls of a real download: vtset against vtsim on a pseudo-terminal, one byte an
// arrival, its standard input on /dev/null so that the line is all it waits for. The waiting
// read makes one read call a byte; an edit that puts a second look at the kernel into every
// pass (the waiting read's look not counted for the pass it begins, the idle pass counted
// before the wait) doubles that. A count, not a timing: a late reader finds more bytes a call,
// so load can only lower it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>

#include "child_process.h"
#include "e2e_program.h"

namespace fs = std::filesystem;

namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The read calls a process has made: syscr of /proc/PID/io, -1 when it cannot be read.
long ReadCalls(pid_t pid) {
  std::istringstream io(ReadWhole("/proc/" + std::to_string(pid) + "/io"));
  std::string key;
  long value = 0;
  while (io >> key >> value)
    if (key == "syscr:") return value;
  return -1;
}

// Lines of vtsim's wire log for bytes the unit sent.
long UnitBytes(const std::string& log) {
  long n = 0;
  for (size_t at = 0; (at = log.find("unit->PC", at)) != std::string::npos; ++at) ++n;
  return n;
}

TEST(ReadCalls, ADownloadReadsTheLineAboutOnceAByte) {
  char buf[] = "/tmp/vtset-read-calls-XXXXXX";
  ASSERT_NE(mkdtemp(buf), nullptr);
  const std::string dir = buf;
  std::mt19937 rng(77);
  std::string data(8 * 1024, '\0');
  for (char& c : data) c = static_cast<char>(rng() & 0xFF);
  std::ofstream(dir + "/unit.bin", std::ios::binary) << data;
  fs::create_directory(dir + "/work");

  std::string pty;
  auto sim = StartVtsim({"--baud", "57600", "--data-file", "unit.bin", "--log"}, &pty,
                        ChildOptions().In(dir).StderrTo(dir + "/wire.log"));
  ASSERT_FALSE(pty.empty()) << sim->Output();

  // No key can end the wait for DSR and CTS, which a pty never raises: the download starts
  // once its ten seconds are up.
  Child vtset({VtsetProgram(), pty, "57600", "G"},
              ChildOptions().In(dir + "/work").InputFrom("/dev/null"));
  ASSERT_TRUE(vtset.Started());
  vtset.WaitFor("", 60000);  // to the end of its output
  // Exited but not reaped: its counts can still be read.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(vtset.Pid()), &info, WEXITED | WNOWAIT), 0);
  const long reads = ReadCalls(vtset.Pid());
  EXPECT_EQ(vtset.Wait(), 0) << vtset.Output();
  sim->Stop();

  ASSERT_TRUE(ReadWhole(dir + "/work/Download.raw") == data) << vtset.Output();
  const long sent = UnitBytes(ReadWhole(dir + "/wire.log"));
  ASSERT_GE(sent, static_cast<long>(data.size()));
  ASSERT_GT(reads, 0);
  const double perByte = static_cast<double>(reads) / static_cast<double>(sent);
  RecordProperty("read_calls_a_byte", std::to_string(perByte));
  EXPECT_LE(perByte, 1.15) << reads << " read calls for " << sent << " bytes from the unit";
  fs::remove_all(dir);
}

}  // namespace
