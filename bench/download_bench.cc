// The download's speed: vtset downloads 64 KiB from vtsim over a pseudo-terminal, the unit
// pacing its bytes at the baud. Three parts, each printed as it is measured:
//
// - wire: at each baud (default 9600 and 57600), with the unit's bytes reaching vtset one at a
//   time and in the groups in which a UART with a receive FIFO (trigger level 8) hands them
//   on: the wire efficiency (the time every byte of the exchange needs on the wire at ten bits
//   a byte, over the time from the first block request to the end of the last block, as
//   vtset's progress rows show them) and vtset's processor time per second of download;
// - adapter: the same over the adapter model (adapter_model.so: modem lines whose every read
//   or switch costs a bus round trip), at 0 and 1 ms a call, and the efficiency with 1 ms over
//   that with 0 ms;
// - floor: at 57600, one byte an arrival and --fifo 8, vtset's processor time per byte over
//   that of baseline_client (the same download with the cheapest correct loop), from the same
//   vtsim, run in pairs; each pair's ratio and their median. With --callgrind=yes, one pair
//   more under callgrind: instructions per byte of the download alone, and their ratio.
//
// With --trace=yes every vtset run writes its trace (--trace=FILE) as well, to show what the
// trace costs the download: run once with and once without, and compare the figures.
//
// The floor part runs the unit and the client on fixed processors (--pin=no: wherever the
// system puts them). --profiles=DIR keeps callgrind's profiles there (callgrind.PID), for
// callgrind_annotate.
//
// Usage: download_bench [--parts=wire,adapter,floor] [--pairs=N] [--callgrind=yes]
//                       [--profiles=DIR] [--trace=yes] [--pin=no] [baud...]
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kDataBytes = 64 * 1024;
constexpr size_t kBlock = 256;

// Processor time of a running process so far, in seconds: the scheduler's own count in
// nanoseconds (/proc/PID/schedstat, its first field) where the system keeps it, else utime +
// stime of /proc/PID/stat, which counts in steps of 10 ms: 7% of a 57600 download with
// grouped bytes.
double CpuSeconds(pid_t pid) {
  {
    std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = -1;
    if (sched >> ns && ns >= 0) return ns / 1e9;
  }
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

std::string g_dir;
std::string g_data;
bool g_callgrind = false;
bool g_trace = false;  // vtset writes its trace too
std::string g_profiles;  // where callgrind keeps its profiles; empty: nowhere
// Where one download runs: the unit's processor and the client's (-1: wherever the system
// puts them), and the name of its own files, so that two downloads can run side by side.
struct Place {
  int simCpu = -1;
  int clientCpu = -1;
  std::string tag = "a";
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The wire time of a whole download: every request is one byte; every answer an ACK, three
// header bytes, the data and the checksum; the empty block ends it.
double WireSeconds(unsigned baud) {
  size_t blocks = g_data.size() / kBlock;
  size_t wireBytes = (blocks + 1) * (1 + 1 + 3 + 1) + g_data.size();
  return static_cast<double>(wireBytes) * 10.0 / baud;
}

std::unique_ptr<Child> StartSim(unsigned baud, int fifo, const Place& place, std::string* pty) {
  auto sim = StartVtsim({"--baud", std::to_string(baud), "--data-file", "unit.bin", "--fifo",
                         std::to_string(fifo)},
                        pty, ChildOptions().In(g_dir).OwnStderr().EndWith(SIGTERM).OnCpu(place.simCpu),
                        kQuietMs);
  if (!sim->Started() || sim->Output().find('\n') == std::string::npos) {
    std::fprintf(stderr, "vtsim did not start\n");
    return nullptr;
  }
  return sim;
}

struct Run {
  double seconds = 0;  // first request to the end of the last block
  double cpu = 0;      // processor time in that span, seconds
  double bytes = 0;    // the data bytes that came in that span
  double instructions = 0;  // under callgrind: instructions of the download alone
};

// Callgrind's count from its log: "Collected : N".
double CollectedFrom(const std::string& log) {
  size_t at = log.rfind("Collected : ");
  return at == std::string::npos ? -1 : std::atof(log.c_str() + at + 12);
}

std::vector<std::string> UnderCallgrind(const std::string& toggle, const std::string& log,
                                        std::vector<std::string> argv) {
  std::vector<std::string> v{"/usr/bin/valgrind", "--tool=callgrind", "--collect-atstart=no",
                             "--toggle-collect=" + toggle,
                             "--callgrind-out-file=" +
                                 (g_profiles.empty() ? "/dev/null" : g_profiles + "/callgrind.%p"),
                             "--log-file=" + log};
  v.insert(v.end(), argv.begin(), argv.end());
  return v;
}

// vtset downloads everything; env holds NAME=VALUE settings for it (the adapter model).
bool RunVtset(unsigned baud, int fifo, const std::vector<std::string>& env, bool callgrind,
              Run* run, const Place& place = {}) {
  std::string pty;
  auto sim = StartSim(baud, fifo, place, &pty);
  if (!sim) return false;
  std::string work = g_dir + "/work-" + place.tag;
  fs::create_directory(work);
  fs::remove(work + "/Download.raw");
  std::vector<std::string> argv{"/usr/bin/env"};
  argv.insert(argv.end(), env.begin(), env.end());
  std::vector<std::string> cmd{VTSET_BINARY, pty, std::to_string(baud), "G"};
  if (g_trace) cmd.push_back("--trace=" + g_dir + "/vtset-" + place.tag + ".trace");
  std::string log = g_dir + "/callgrind-" + place.tag + ".log";
  if (callgrind) cmd = UnderCallgrind("*DownloadData*", log, cmd);
  argv.insert(argv.end(), cmd.begin(), cmd.end());

  Child vtset(argv, ChildOptions().In(work).OwnStderr().OnCpu(place.clientCpu));
  // A pty has no DSR or CTS: a key ends that wait, and the download drops it.
  if (!vtset.Type(" ")) return false;
  bool ok = vtset.WaitFor("Downloaded ", kQuietMs);
  Clock::time_point start = Clock::now();
  double cpuStart = CpuSeconds(vtset.Pid());
  // The final progress row ends its line; every row before it is redrawn in place.
  std::string last = "Downloaded " + std::to_string(g_data.size());
  ok = ok && vtset.WaitFor(last, kQuietMs) &&
       vtset.WaitFor("\n", kQuietMs, vtset.Output().find(last));
  Clock::time_point end = Clock::now();
  double cpuEnd = CpuSeconds(vtset.Pid());
  vtset.WaitFor("", kQuietMs);
  vtset.Wait();
  sim->Stop();

  std::string got = ReadFile(work + "/Download.raw");
  if (!ok || got != g_data) {
    std::fprintf(stderr, "%u baud: download failed or not byte exact (%zu of %zu bytes)\n%s\n",
                 baud, got.size(), g_data.size(), vtset.Output().c_str());
    return false;
  }
  run->seconds = std::chrono::duration<double>(end - start).count();
  run->cpu = cpuEnd - cpuStart;
  // From the first progress row on: the first block came before it.
  run->bytes = static_cast<double>(g_data.size() - kBlock);
  if (callgrind) run->instructions = CollectedFrom(ReadFile(log));
  return true;
}

bool RunBaseline(unsigned baud, int fifo, bool callgrind, Run* run, const Place& place = {}) {
  std::string pty;
  auto sim = StartSim(baud, fifo, place, &pty);
  if (!sim) return false;
  std::string file = g_dir + "/baseline-" + place.tag + ".raw";
  fs::remove(file);
  std::vector<std::string> argv{BASELINE_BINARY, pty, std::to_string(baud), file};
  std::string log = g_dir + "/callgrind-" + place.tag + ".log";
  if (callgrind) argv = UnderCallgrind("*::Download(*", log, argv);
  Child client(argv, ChildOptions().OwnStderr().OnCpu(place.clientCpu));
  client.WaitFor("", kQuietMs);
  int status = client.Wait();
  sim->Stop();
  std::istringstream out(client.Output());
  std::string word;
  long bytes = 0;
  double cpuUs = -1;
  out >> word >> bytes >> word >> cpuUs;
  if (status != 0 || ReadFile(file) != g_data || cpuUs < 0) {
    std::fprintf(stderr, "baseline at %u baud: download failed (status %d)\n%s\n", baud, status,
                 client.Output().c_str());
    return false;
  }
  run->cpu = cpuUs / 1e6;
  run->bytes = static_cast<double>(bytes);
  if (callgrind) run->instructions = CollectedFrom(ReadFile(log));
  return true;
}

bool WirePart(const std::vector<unsigned>& bauds) {
  std::printf("wire: vtset over a pseudo-terminal\n");
  bool ok = true;
  for (int fifo : {1, 8})
    for (unsigned baud : bauds) {
      Run r;
      if (!RunVtset(baud, fifo, {}, false, &r)) {
        ok = false;
        continue;
      }
      std::printf("%6u baud  fifo %2d  %zu bytes  wire %.3f s  measured %.3f s  "
                  "efficiency %.4f  vtset cpu %.3f s = %.2f%% per second of download\n",
                  baud, fifo, g_data.size(), WireSeconds(baud), r.seconds,
                  WireSeconds(baud) / r.seconds, r.cpu, 100.0 * r.cpu / r.seconds);
      std::fflush(stdout);
    }
  return ok;
}

bool AdapterPart(const std::vector<unsigned>& bauds) {
  std::printf("adapter: modem lines that cost a bus round trip a call\n");
  bool ok = true;
  for (unsigned baud : bauds) {
    double efficiency[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      int delayUs = i * 1000;
      std::string counted = g_dir + "/tiocmget.count";
      fs::remove(counted);
      Run r;
      if (!RunVtset(baud, 1,
                    {"LD_PRELOAD=" + std::string(ADAPTER_MODEL_LIBRARY),
                     "VTSET_ADAPTER_DELAY_US=" + std::to_string(delayUs),
                     "VTSET_ADAPTER_COUNT_FILE=" + counted},
                    false, &r)) {
        ok = false;
        continue;
      }
      efficiency[i] = WireSeconds(baud) / r.seconds;
      std::string count = ReadFile(counted);
      uint64_t reads = 0;
      if (count.size() == sizeof reads) std::memcpy(&reads, count.data(), sizeof reads);
      std::printf("%6u baud  modem call %d ms  measured %.3f s  efficiency %.4f  "
                  "modem-line reads %llu (%.3f a data byte)\n",
                  baud, delayUs / 1000, r.seconds, efficiency[i],
                  static_cast<unsigned long long>(reads),
                  static_cast<double>(reads) / static_cast<double>(g_data.size()));
      std::fflush(stdout);
    }
    if (efficiency[0] > 0 && efficiency[1] > 0)
      std::printf("%6u baud  efficiency with 1 ms over with 0 ms: %.4f (goal at least 0.97)\n",
                  baud, efficiency[1] / efficiency[0]);
  }
  return ok;
}

// The processors this process may use, the last ones of its set first (the first ones take
// most of the system's interrupts).
std::vector<int> UsableCpus() {
  cpu_set_t set;
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (size_t i = CPU_SETSIZE; i-- > 0;)
    if (CPU_ISSET(i, &set)) cpus.push_back(static_cast<int>(i));
  return cpus;
}

// One pair: vtset and the baseline. With four processors they run at the same time, each with
// its own unit, on two processors each, and change places from one pair to the next: what
// drifts during a run (another load, the host's own) then falls on both alike, and so does
// whatever one processor costs more than another. With two they run one after the other on
// the same two, taking turns to go first; with fewer, where the system puts them. A process
// that sleeps between bytes and wakes on whichever processor is free pays for cold caches and
// migrations at random: two runs of one program unpinned differ by a third.
bool RunPair(unsigned baud, int fifo, int index, const std::vector<int>& cpus, Run* v, Run* b) {
  bool swap = index % 2 == 1;
  if (cpus.size() >= 4) {
    Place one{cpus[1], cpus[0], "a"}, two{cpus[3], cpus[2], "b"};
    if (swap) std::swap(one, two);
    bool vOk = false;
    std::thread other([&] { vOk = RunVtset(baud, fifo, {}, false, v, one); });
    bool bOk = RunBaseline(baud, fifo, false, b, two);
    other.join();
    return vOk && bOk;
  }
  Place place;
  if (cpus.size() >= 2) place = Place{cpus[1], cpus[0], "a"};
  if (swap)
    return RunBaseline(baud, fifo, false, b, place) && RunVtset(baud, fifo, {}, false, v, place);
  return RunVtset(baud, fifo, {}, false, v, place) && RunBaseline(baud, fifo, false, b, place);
}

bool FloorPart(int pairs, bool pinned) {
  constexpr unsigned kBaud = 57600;
  std::printf("floor: vtset's processor time per byte over baseline_client's, %u baud\n", kBaud);
  std::vector<int> cpus = pinned ? UsableCpus() : std::vector<int>{};
  if (cpus.size() >= 4)
    std::printf("  each pair side by side on processors %d,%d and %d,%d (unit, client), "
                "changing places\n", cpus[1], cpus[0], cpus[3], cpus[2]);
  else if (cpus.size() >= 2)
    std::printf("  one after the other on processors %d (unit) and %d (client), taking turns "
                "to go first\n", cpus[1], cpus[0]);
  else
    std::printf("  on the processors the system chooses\n");
  bool ok = true;
  double bytes = static_cast<double>(g_data.size());
  for (int fifo : {1, 8}) {
    std::vector<double> ratios;
    for (int i = 0; i < pairs; ++i) {
      Run v, b;
      if (!RunPair(kBaud, fifo, i, cpus, &v, &b) || b.cpu <= 0 || b.bytes <= 0) {
        ok = false;
        continue;
      }
      double vPerByte = v.cpu / v.bytes, bPerByte = b.cpu / b.bytes;
      ratios.push_back(vPerByte / bPerByte);
      std::printf("  fifo %d  pair %d  vtset %.3f us/byte  baseline %.3f us/byte  ratio %.3f\n",
                  fifo, i + 1, 1e6 * vPerByte, 1e6 * bPerByte, vPerByte / bPerByte);
      std::fflush(stdout);
    }
    if (!ratios.empty()) {
      std::sort(ratios.begin(), ratios.end());
      std::printf("fifo %d  median ratio of %zu pairs: %.3f (goal %s)\n", fifo, ratios.size(),
                  ratios[ratios.size() / 2], fifo == 1 ? "1.05" : "1.10");
    }
    if (g_callgrind) {
      Run v, b;
      if (!RunVtset(kBaud, fifo, {}, true, &v) || !RunBaseline(kBaud, fifo, true, &b) ||
          v.instructions <= 0 || b.instructions <= 0) {
        std::fprintf(stderr, "callgrind runs failed\n");
        ok = false;
        continue;
      }
      std::printf("fifo %d  callgrind: vtset %.0f instructions/byte  baseline %.0f  ratio %.3f\n",
                  fifo, v.instructions / bytes, b.instructions / bytes,
                  v.instructions / b.instructions);
    }
    std::fflush(stdout);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<unsigned> bauds;
  std::string parts = "wire,adapter,floor";
  int pairs = 5;
  bool pinned = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--parts=", 0) == 0) parts = a.substr(8);
    else if (a.rfind("--pairs=", 0) == 0) pairs = std::max(1, std::atoi(a.c_str() + 8));
    else if (a == "--callgrind=yes") g_callgrind = true;
    else if (a == "--trace=yes") g_trace = true;
    else if (a == "--pin=no") pinned = false;
    else if (a.rfind("--profiles=", 0) == 0) {
      g_profiles = fs::absolute(a.substr(11)).string();
      std::error_code made;
      fs::create_directories(g_profiles, made);  // callgrind writes nothing into a missing one
    }
    else if (a[0] == '-') {
      std::fprintf(stderr, "usage: download_bench [--parts=wire,adapter,floor] [--pairs=N] "
                           "[--callgrind=yes] [--profiles=DIR] [--trace=yes] [--pin=no] "
                           "[baud...]\n");
      return 2;
    } else bauds.push_back(static_cast<unsigned>(std::atoi(a.c_str())));
  }
  if (bauds.empty()) bauds = {9600, 57600};

  char buf[] = "/tmp/vtset-download-bench-XXXXXX";
  if (mkdtemp(buf) == nullptr) return 1;
  g_dir = buf;
  std::mt19937 rng(2024);
  g_data.assign(kDataBytes, '\0');
  for (char& c : g_data) c = static_cast<char>(rng() & 0xFF);
  std::ofstream(g_dir + "/unit.bin", std::ios::binary) << g_data;

  auto wanted = [&](const char* part) { return ("," + parts + ",").find(
                                                   std::string(",") + part + ",") !=
                                               std::string::npos; };
  bool ok = true;
  if (wanted("wire")) ok = WirePart(bauds) && ok;
  if (wanted("adapter")) ok = AdapterPart(bauds) && ok;
  if (wanted("floor")) ok = FloorPart(pairs, pinned) && ok;
  fs::remove_all(g_dir);
  return ok ? 0 : 1;
}
