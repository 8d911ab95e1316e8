#include "serve_loop.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/trace.h"

namespace sim {

namespace {

volatile sig_atomic_t g_stop = 0;

void OnStop(int sig) { g_stop = sig; }

uint64_t NowUs(std::chrono::steady_clock::time_point start) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
}

void LogNew(const Unit& unit, size_t& logged) {
  const std::vector<WireEntry>& log = unit.WireLog();
  for (; logged < log.size(); ++logged) {
    const WireEntry& e = log[logged];
    // The same lines as vtset's trace, so that the two ends of a run can be laid side by side.
    std::string text = platform::TraceByteText(&e.byte, 1);
    if (!e.heard) text += "  (not heard: sent at another baud or format)";
    std::string line = platform::TraceLine(
        e.atUs, e.fromPc ? platform::kTraceToUnit : platform::kTraceFromUnit, text);
    std::fputs(line.c_str(), stderr);
  }
}

}  // namespace

int Serve(Unit& unit, Transport& transport, const ServeOptions& options) {
  // SIGINT and SIGTERM stay blocked except inside ppoll(), so a stop can never slip in
  // between the test of the flag and the wait.
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigset_t block, waitMask;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigprocmask(SIG_BLOCK, &block, &waitMask);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);

  auto start = std::chrono::steady_clock::now();
  size_t logged = 0;
  if (options.logWire)
    std::fputs(platform::TraceLine(0, "run",
                                   "vtsim's wire log: milliseconds since vtsim started, kind, "
                                   "byte in hex, then as text")
                   .c_str(),
               stderr);
  std::vector<pollfd> fds;
  std::vector<uint8_t> fifo;  // bytes in the PC's receiver, not yet handed on
  uint64_t fifoTimeoutUs = kNeverUs;
  size_t trigger = static_cast<size_t>(std::max(1, options.fifoTrigger));
  while (g_stop == 0) {
    uint64_t now = NowUs(start);
    // The unit's bytes go out when their last bit would have left the line; the PC's port
    // reads only those sent in its own format.
    LineFormat pc = transport.PcFormat();
    for (const Unit::OutByte& out : unit.TakeOutput(now)) {
      if (!Understands(pc, out.format)) continue;
      fifo.push_back(out.byte);
      fifoTimeoutUs = out.atUs + 4 * Unit::ByteTimeUs(unit.State().pcBaud);
      if (fifo.size() >= trigger) {
        transport.SendToPc(fifo.data(), static_cast<int>(fifo.size()));
        fifo.clear();
      }
    }
    if (!fifo.empty() && now >= fifoTimeoutUs) {
      transport.SendToPc(fifo.data(), static_cast<int>(fifo.size()));
      fifo.clear();
    }
    transport.Service(unit, now);
    if (options.logWire) LogNew(unit, logged);

    uint64_t next = std::min(unit.NextEventUs(), unit.NextModemChangeUs(now));
    if (!fifo.empty()) next = std::min(next, fifoTimeoutUs);
    timespec timeout{};
    timespec* timeoutPtr = nullptr;
    if (next != kNeverUs) {
      uint64_t waitUs = next > now ? next - now : 0;
      timeout.tv_sec = static_cast<time_t>(waitUs / 1'000'000);
      timeout.tv_nsec = static_cast<long>(waitUs % 1'000'000) * 1000;
      timeoutPtr = &timeout;
    }
    fds.clear();
    transport.AddPollFds(fds);
    int ready = ppoll(fds.data(), fds.size(), timeoutPtr, &waitMask);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;

    uint8_t buf[256];
    bool heard = false;
    for (int n; (n = transport.ReadFromPc(buf, sizeof buf)) > 0;) {
      uint64_t at = NowUs(start);
      LineFormat format = transport.PcFormat();
      for (int i = 0; i < n; ++i) unit.Receive(buf[i], format, at);
      heard = true;
      // Less than asked for: nothing more is waiting, and a read to find that out is spared.
      if (n < static_cast<int>(sizeof buf)) break;
    }
    if (heard && options.stateMayHaveChanged) options.stateMayHaveChanged(unit);
  }
  if (options.logWire) LogNew(unit, logged);
  if (options.stateMayHaveChanged) options.stateMayHaveChanged(unit);
  int sig = g_stop;
  g_stop = 0;
  sigprocmask(SIG_UNBLOCK, &block, nullptr);
  return sig;
}

}  // namespace sim
