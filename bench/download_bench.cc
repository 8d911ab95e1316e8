// The download's speed: vtset downloads 64 KiB from vtsim over a pseudo-terminal, the unit
// pacing its bytes at the baud, at 9600 and 57600 baud. Prints, for each baud:
//
// - the wire efficiency: the time every byte of the exchange needs on the wire at ten bits a
//   byte, over the time measured from the first block request to the end of the last block
//   (the progress row before the first request and the final row, as vtset prints them);
// - vtset's processor time (user + system) per second of that download.
//
// Each baud is run twice: with the unit's bytes reaching vtset one at a time, and in the
// groups in which a UART with a receive FIFO (trigger level 8) hands them on.
//
// Usage: download_bench [baud...]   (default 9600 57600)
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kDataBytes = 64 * 1024;
constexpr size_t kBlock = 256;

// Processor time of a running process so far, in seconds (utime + stime of /proc/PID/stat).
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return -1;
  std::vector<std::string> fields;
  size_t at = paren + 2;
  while (at < stat.size()) {
    size_t end = stat.find(' ', at);
    if (end == std::string::npos) end = stat.size();
    fields.push_back(stat.substr(at, end - at));
    at = end + 1;
  }
  // Fields from the state on: utime is field 14 of the whole line, the 12th here.
  if (fields.size() < 13) return -1;
  double ticks = std::atof(fields[11].c_str()) + std::atof(fields[12].c_str());
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// How long a read waits for more output before it gives up.
constexpr int kQuietMs = 120000;

bool RunAt(unsigned baud, int fifo, const std::string& dir, const std::string& data) {
  std::string b = std::to_string(baud);
  std::string pty;
  auto sim = StartVtsim({"--baud", b, "--data-file", "unit.bin", "--fifo", std::to_string(fifo)},
                        &pty, ChildOptions().In(dir).OwnStderr().EndWith(SIGTERM), kQuietMs);
  if (!sim->Started() || sim->Output().find('\n') == std::string::npos) {
    std::fprintf(stderr, "vtsim did not start\n");
    return false;
  }
  fs::remove(dir + "/work/Download.raw");

  Child vtset({VTSET_BINARY, pty, b, "G"}, ChildOptions().In(dir + "/work").OwnStderr());
  // A pty has no DSR or CTS: a key ends that wait, and the download drops it.
  if (!vtset.Type(" ")) return false;
  bool ok = vtset.WaitFor("Downloaded ", kQuietMs);
  Clock::time_point start = Clock::now();
  double cpuStart = CpuSeconds(vtset.Pid());
  // The final progress row ends its line; every row before it is redrawn in place.
  std::string last = "Downloaded " + std::to_string(data.size());
  ok = ok && vtset.WaitFor(last, kQuietMs) &&
       vtset.WaitFor("\n", kQuietMs, vtset.Output().find(last));
  Clock::time_point end = Clock::now();
  double cpuEnd = CpuSeconds(vtset.Pid());
  vtset.WaitFor("", kQuietMs);
  vtset.Wait();
  sim->Stop();

  std::ifstream in(dir + "/work/Download.raw", std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  if (!ok || got != data) {
    std::fprintf(stderr, "%u baud: download failed or not byte exact (%zu of %zu bytes)\n%s\n",
                 baud, got.size(), data.size(), vtset.Output().c_str());
    return false;
  }

  // Every request is one byte; every answer an ACK, three header bytes, the data and the
  // checksum; the empty block ends it.
  size_t blocks = data.size() / kBlock;
  size_t wireBytes = (blocks + 1) * (1 + 1 + 3 + 1) + data.size();
  double wireSeconds = static_cast<double>(wireBytes) * 10.0 / baud;
  double measured = std::chrono::duration<double>(end - start).count();
  double cpu = cpuEnd - cpuStart;
  std::printf("%6u baud  fifo %2d  %zu bytes  wire %.3f s  measured %.3f s  efficiency %.4f  "
              "vtset cpu %.3f s = %.2f%% per second of download\n",
              baud, fifo, data.size(), wireSeconds, measured, wireSeconds / measured, cpu,
              100.0 * cpu / measured);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<unsigned> bauds;
  for (int i = 1; i < argc; ++i) bauds.push_back(static_cast<unsigned>(std::atoi(argv[i])));
  if (bauds.empty()) bauds = {9600, 57600};

  char buf[] = "/tmp/vtset-download-bench-XXXXXX";
  if (mkdtemp(buf) == nullptr) return 1;
  std::string dir = buf;
  fs::create_directory(dir + "/work");
  std::mt19937 rng(2024);
  std::string data(kDataBytes, '\0');
  for (char& c : data) c = static_cast<char>(rng() & 0xFF);
  std::ofstream(dir + "/unit.bin", std::ios::binary) << data;

  bool ok = true;
  // Each byte handed on as it arrives, and in groups as a UART's receive FIFO (trigger level
  // 8) hands them on.
  for (int fifo : {1, 8})
    for (unsigned baud : bauds) ok = RunAt(baud, fifo, dir, data) && ok;
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
