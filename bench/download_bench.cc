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
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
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

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kDataBytes = 64 * 1024;
constexpr size_t kBlock = 256;

struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
};

Child Spawn(const std::string& dir, std::vector<std::string> argv) {
  int in[2], out[2];
  Child c;
  if (pipe(in) != 0 || pipe(out) != 0) return c;
  c.pid = fork();
  if (c.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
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
  c.in = in[1];
  c.out = out[0];
  return c;
}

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

// Reads vtset's output until it holds text; false at its end.
bool ReadUntil(int fd, std::string& output, const std::string& text, size_t from) {
  while (output.find(text, from) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 120000) <= 0) return false;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    output.append(buf, static_cast<size_t>(n));
  }
  return true;
}

bool RunAt(unsigned baud, int fifo, const std::string& dir, const std::string& data) {
  std::string b = std::to_string(baud);
  Child sim = Spawn(dir, {VTSIM_BINARY, "--baud", b, "--data-file", "unit.bin", "--fifo",
                          std::to_string(fifo)});
  std::string simOut;
  if (sim.pid <= 0 || !ReadUntil(sim.out, simOut, "\n", 0)) {
    std::fprintf(stderr, "vtsim did not start\n");
    return false;
  }
  std::string pty = simOut.substr(0, simOut.find('\n'));
  fs::remove(dir + "/work/Download.raw");

  Child vtset = Spawn(dir + "/work", {VTSET_BINARY, pty, b, "G"});
  // A pty has no DSR or CTS: a key ends that wait, and the download drops it.
  if (write(vtset.in, " ", 1) != 1) return false;
  std::string out;
  bool ok = ReadUntil(vtset.out, out, "Downloaded ", 0);
  Clock::time_point start = Clock::now();
  double cpuStart = CpuSeconds(vtset.pid);
  // The final progress row ends its line; every row before it is redrawn in place.
  std::string last = "Downloaded " + std::to_string(data.size());
  ok = ok && ReadUntil(vtset.out, out, last, 0) && ReadUntil(vtset.out, out, "\n", out.find(last));
  Clock::time_point end = Clock::now();
  double cpuEnd = CpuSeconds(vtset.pid);
  std::string rest;
  ReadUntil(vtset.out, rest, "\x01never", 0);
  int status = 0;
  waitpid(vtset.pid, &status, 0);
  kill(sim.pid, SIGTERM);
  waitpid(sim.pid, nullptr, 0);

  std::ifstream in(dir + "/work/Download.raw", std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  if (!ok || got != data) {
    std::fprintf(stderr, "%u baud: download failed or not byte exact (%zu of %zu bytes)\n%s\n",
                 baud, got.size(), data.size(), (out + rest).c_str());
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
