// The download's figures: vtset downloads 64 KiB from vtsim over a pseudo-terminal, the unit
// pacing its bytes at the baud (57600 unless other bauds are named), with the unit's bytes
// reaching vtset one at a time and in the groups in which a UART with a receive FIFO (trigger
// level 8) hands them on. Each part prints its figures as it measures them, beside their
// bounds at 57600; a bound not met makes the exit status 1.
//
// - wire: the wire efficiency (the time every byte of the exchange needs on the wire at ten
//   bits a byte, over the time from the first block request to the end of the last block, as
//   vtset's progress rows show them), and vtset's share of one core over the same span,
//   without a bound: it moves with the machine's load, so the machine is named beside it;
// - adapter: the same over the adapter model (adapter_model.so: modem lines whose every read
//   or switch costs a bus round trip), at 0 and 1 ms a call, and the efficiency with 1 ms over
//   that with 0 ms;
// - instructions: callgrind's count of vtset's instructions in the download alone, over the
//   file's size;
// - syscalls: strace -f -c's count of every system call of vtset's whole run, over the file's
//   size;
// - baseline: the same download by baseline_client (the cheapest correct loop) beside vtset,
//   in pairs, processor time a byte of each, printed for reference only; with
//   --callgrind=yes its instructions a byte too.
//
// --runs=N measures each figure of the first four parts N times and prints the median with
// every run's value. --parts=wire,adapter is the quick check (about a minute).
//
// With --trace=yes every vtset run writes its trace (--trace=FILE) as well, to show what the
// trace costs the download: run once with and once without, and compare the figures.
//
// The baseline part runs the unit and the client on fixed processors (--pin=no: wherever the
// system puts them). --profiles=DIR keeps callgrind's profiles there (callgrind.PID), for
// callgrind_annotate.
//
// Usage: download_bench [--parts=wire,adapter,instructions,syscalls,baseline] [--runs=N]
//                       [--pairs=N] [--callgrind=yes] [--profiles=DIR] [--trace=yes]
//                       [--pin=no] [baud...]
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
  double syscalls = 0;      // under strace: system calls of the whole run
};

// strace -c's count of calls from its summary's last row: "100.00 SECONDS USECS CALLS
// [ERRORS] total".
double CallsFrom(const std::string& summary) {
  size_t at = summary.rfind("100.00");
  if (at == std::string::npos) return -1;
  std::istringstream row(summary.substr(at));
  std::string percent, seconds, usecs;
  double calls = -1;
  row >> percent >> seconds >> usecs >> calls;
  return calls;
}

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
// With strace, every system call of vtset's whole run is counted.
bool RunVtset(unsigned baud, int fifo, const std::vector<std::string>& env, bool callgrind,
              Run* run, const Place& place = {}, bool strace = false) {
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
  std::string counts = g_dir + "/strace-" + place.tag + ".txt";
  if (strace)
    cmd.insert(cmd.begin(), {"/usr/bin/strace", "-f", "-c", "-o", counts});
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
  if (strace) run->syscalls = CallsFrom(ReadFile(counts));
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

// One bound: a figure at one grouping of the unit's bytes, at most or at least a limit.
struct Bound {
  const char* figure;
  int fifo;
  double limit;
  bool atMost;
};

// At 57600 baud, with one byte an arrival and in groups of 8.
constexpr Bound kBounds[] = {
    {"instructions a data byte", 1, 1150, true},
    {"instructions a data byte", 8, 500, true},
    {"system calls a data byte", 1, 1.15, true},
    {"system calls a data byte", 8, 0.20, true},
    {"wire efficiency", 1, 0.99, false},
    {"wire efficiency", 8, 0.97, false},
    {"adapter efficiency over without", 1, 0.975, false},
};

bool g_allMet = true;

// "(bound at most 1150: met)", and the run fails when a bound is not met.
std::string Verdict(const char* figure, int fifo, double value) {
  for (const Bound& b : kBounds) {
    if (std::strcmp(b.figure, figure) != 0 || b.fifo != fifo) continue;
    bool met = b.atMost ? value <= b.limit : value >= b.limit;
    if (!met) g_allMet = false;
    char text[96];
    std::snprintf(text, sizeof text, "(bound %s %g: %s)", b.atMost ? "at most" : "at least",
                  b.limit, met ? "met" : "NOT MET");
    return text;
  }
  return "";
}

int g_runs = 1;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string List(const std::vector<double>& v, const char* format) {
  std::string out;
  for (double x : v) {
    char one[32];
    std::snprintf(one, sizeof one, format, x);
    out += (out.empty() ? "" : " ") + std::string(one);
  }
  return out;
}

// The machine, named beside vtset's share of a core: that share moves with its load.
std::string Machine() {
  std::ifstream in("/proc/cpuinfo");
  std::string line, model = "unknown processor";
  while (std::getline(in, line))
    if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  char text[256];
  std::snprintf(text, sizeof text, "%s, %ld processors, load average %.2f", model.c_str(),
                sysconf(_SC_NPROCESSORS_ONLN), load[0]);
  return text;
}

bool WirePart(const std::vector<unsigned>& bauds) {
  std::printf("wire: vtset over a pseudo-terminal, median of %d run(s)\n", g_runs);
  bool ok = true;
  for (unsigned baud : bauds)
    for (int fifo : {1, 8}) {
      std::vector<double> efficiency, share;
      for (int i = 0; i < g_runs; ++i) {
        Run r;
        if (!RunVtset(baud, fifo, {}, false, &r)) {
          ok = false;
          continue;
        }
        efficiency.push_back(WireSeconds(baud) / r.seconds);
        share.push_back(100.0 * r.cpu / r.seconds);
      }
      if (efficiency.empty()) continue;
      double e = Median(efficiency);
      std::printf("%6u baud  fifo %d  wire efficiency %.4f %s  [%s]\n", baud, fifo, e,
                  baud == 57600 ? Verdict("wire efficiency", fifo, e).c_str() : "",
                  List(efficiency, "%.4f").c_str());
      std::printf("%6u baud  fifo %d  vtset's share of one core %.2f%% [%s] on %s\n", baud, fifo,
                  Median(share), List(share, "%.2f").c_str(), Machine().c_str());
      std::fflush(stdout);
    }
  return ok;
}

bool AdapterPart(const std::vector<unsigned>& bauds) {
  std::printf("adapter: modem lines that cost a bus round trip a call, one byte an arrival, "
              "median of %d run(s)\n", g_runs);
  bool ok = true;
  for (unsigned baud : bauds) {
    std::vector<double> efficiency[2], reads[2];
    for (int run = 0; run < g_runs; ++run)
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
        efficiency[i].push_back(WireSeconds(baud) / r.seconds);
        std::string count = ReadFile(counted);
        uint64_t n = 0;
        if (count.size() == sizeof n) std::memcpy(&n, count.data(), sizeof n);
        reads[i].push_back(static_cast<double>(n) / static_cast<double>(g_data.size()));
      }
    for (int i = 0; i < 2; ++i)
      if (!efficiency[i].empty())
        std::printf("%6u baud  modem call %d ms  wire efficiency %.4f [%s]  modem-line reads "
                    "%.3f a data byte\n",
                    baud, i, Median(efficiency[i]), List(efficiency[i], "%.4f").c_str(),
                    Median(reads[i]));
    if (!efficiency[0].empty() && !efficiency[1].empty()) {
      double ratio = Median(efficiency[1]) / Median(efficiency[0]);
      std::printf("%6u baud  efficiency with 1 ms over with 0 ms: %.4f %s\n", baud, ratio,
                  baud == 57600 ? Verdict("adapter efficiency over without", 1, ratio).c_str()
                                : "");
    }
    std::fflush(stdout);
  }
  return ok;
}

// One figure a data byte, at each baud and FIFO level: the median of g_runs runs, each measured
// by `run` (false when the tool failed) and divided by the file's size.
bool PerBytePart(const std::vector<unsigned>& bauds, const char* tool, const char* figure,
                 const char* format, double (*run)(unsigned baud, int fifo)) {
  bool ok = true;
  double bytes = static_cast<double>(g_data.size());
  for (unsigned baud : bauds)
    for (int fifo : {1, 8}) {
      std::vector<double> perByte;
      for (int i = 0; i < g_runs; ++i) {
        double count = run(baud, fifo);
        if (count <= 0) {
          std::fprintf(stderr, "%s run failed\n", tool);
          ok = false;
          continue;
        }
        perByte.push_back(count / bytes);
      }
      if (perByte.empty()) continue;
      double m = Median(perByte);
      std::printf("%6u baud  fifo %d  ", baud, fifo);
      std::printf(format, m);
      std::printf(" %s %s  [%s]\n", figure,
                  baud == 57600 ? Verdict(figure, fifo, m).c_str() : "",
                  List(perByte, format).c_str());
      std::fflush(stdout);
    }
  return ok;
}

// vtset's instructions in the download alone (callgrind, from DownloadData's start to its end),
// over the file's size.
bool InstructionsPart(const std::vector<unsigned>& bauds) {
  std::printf("instructions: callgrind, the download alone, over the file's size, median of %d "
              "run(s)\n", g_runs);
  return PerBytePart(bauds, "callgrind", "instructions a data byte", "%.0f",
                     [](unsigned baud, int fifo) {
                       Run r;
                       return RunVtset(baud, fifo, {}, true, &r) ? r.instructions : 0.0;
                     });
}

// Every system call of the whole run of vtset, its children's too (strace -f -c), over the
// file's size.
bool SyscallsPart(const std::vector<unsigned>& bauds) {
  std::printf("system calls: strace -f -c over the whole run of vtset, over the file's size, "
              "median of %d run(s)\n", g_runs);
  return PerBytePart(bauds, "strace", "system calls a data byte", "%.3f",
                     [](unsigned baud, int fifo) {
                       Run r;
                       return RunVtset(baud, fifo, {}, false, &r, {}, true) ? r.syscalls : 0.0;
                     });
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

// The same download by the baseline client beside vtset, as a reference: processor time a
// byte in pairs run side by side, and with --callgrind=yes the instructions a byte of each.
bool BaselinePart(int pairs, bool pinned) {
  constexpr unsigned kBaud = 57600;
  std::printf("baseline: the cheapest correct loop beside vtset, for reference, %u baud\n", kBaud);
  std::vector<int> cpus = pinned ? UsableCpus() : std::vector<int>{};
  if (cpus.size() >= 4)
    std::printf("  each pair side by side on processors %d,%d and %d,%d (unit, client), "
                "changing places\n", cpus[1], cpus[0], cpus[3], cpus[2]);
  else if (cpus.size() >= 2)
    std::printf("  one after the other on processors %d (unit) and %d (client), taking turns "
                "to go first\n", cpus[1], cpus[0]);
  else
    std::printf("  on the processors the system chooses\n");
  std::printf("  on %s\n", Machine().c_str());
  bool ok = true;
  double bytes = static_cast<double>(g_data.size());
  for (int fifo : {1, 8}) {
    std::vector<double> vtset, baseline;
    for (int i = 0; i < pairs; ++i) {
      Run v, b;
      if (!RunPair(kBaud, fifo, i, cpus, &v, &b) || b.cpu <= 0 || b.bytes <= 0) {
        ok = false;
        continue;
      }
      vtset.push_back(1e6 * v.cpu / v.bytes);
      baseline.push_back(1e6 * b.cpu / b.bytes);
    }
    if (!vtset.empty())
      std::printf("fifo %d  processor time a byte, median of %zu pairs: vtset %.3f us, baseline "
                  "%.3f us  [vtset %s] [baseline %s]\n",
                  fifo, vtset.size(), Median(vtset), Median(baseline),
                  List(vtset, "%.2f").c_str(), List(baseline, "%.2f").c_str());
    if (g_callgrind) {
      Run b;
      if (!RunBaseline(kBaud, fifo, true, &b) || b.instructions <= 0) {
        std::fprintf(stderr, "callgrind run of the baseline failed\n");
        ok = false;
        continue;
      }
      std::printf("fifo %d  baseline: %.0f instructions a data byte\n", fifo,
                  b.instructions / bytes);
    }
    std::fflush(stdout);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<unsigned> bauds;
  std::string parts = "wire,adapter,instructions,syscalls,baseline";
  int pairs = 5;
  bool pinned = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--parts=", 0) == 0) parts = a.substr(8);
    else if (a.rfind("--pairs=", 0) == 0) pairs = std::max(1, std::atoi(a.c_str() + 8));
    else if (a.rfind("--runs=", 0) == 0) g_runs = std::max(1, std::atoi(a.c_str() + 7));
    else if (a == "--callgrind=yes") g_callgrind = true;
    else if (a == "--trace=yes") g_trace = true;
    else if (a == "--pin=no") pinned = false;
    else if (a.rfind("--profiles=", 0) == 0) {
      g_profiles = fs::absolute(a.substr(11)).string();
      std::error_code made;
      fs::create_directories(g_profiles, made);  // callgrind writes nothing into a missing one
    }
    else if (a[0] == '-') {
      std::fprintf(stderr, "usage: download_bench "
                           "[--parts=wire,adapter,instructions,syscalls,baseline] [--runs=N] "
                           "[--pairs=N] [--callgrind=yes] [--profiles=DIR] [--trace=yes] "
                           "[--pin=no] [baud...]\n");
      return 2;
    } else bauds.push_back(static_cast<unsigned>(std::atoi(a.c_str())));
  }
  if (bauds.empty()) bauds = {57600};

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
  if (wanted("instructions")) ok = InstructionsPart(bauds) && ok;
  if (wanted("syscalls")) ok = SyscallsPart(bauds) && ok;
  if (wanted("baseline")) ok = BaselinePart(pairs, pinned) && ok;
  fs::remove_all(g_dir);
  if (!g_allMet) std::printf("a bound was not met\n");
  return ok && g_allMet ? 0 : 1;
}
