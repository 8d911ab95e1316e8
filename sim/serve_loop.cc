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

// A SIGINT or SIGTERM that is waiting, blocked: taken now, as the handler would have.
void TakePendingStop(const sigset_t& stops) {
  sigset_t pending;
  if (sigpending(&pending) != 0) return;
  if (!sigismember(&pending, SIGINT) && !sigismember(&pending, SIGTERM)) return;
  timespec now{};
  int sig = sigtimedwait(&stops, nullptr, &now);
  if (sig > 0) g_stop = sig;
}

uint64_t NowUs(std::chrono::steady_clock::time_point start) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
}

// One byte of the wire log, written as it happens: nothing of the wire is kept.
void LogByte(const WireEntry& e) {
  // The same lines as vtset's trace, so that the two ends of a run can be laid side by side.
  std::string text = platform::TraceByteText(&e.byte, 1);
  if (!e.heard) text += "  (not heard: sent at another baud or format)";
  std::string line = platform::TraceLine(
      e.atUs, e.fromPc ? platform::kTraceToUnit : platform::kTraceFromUnit, text);
  std::fputs(line.c_str(), stderr);
}

// The PC's bytes taken in one pass at most, so that a client that never stops sending still
// lets every pass reach the wait, where a stop is heard.
constexpr int kMaxReadsPerPass = 16;
// While this many of the unit's bytes wait to leave the line, the PC's bytes wait in the
// system's buffer: a client that asks faster than the unit can answer holds its own bytes,
// not vtsim's memory.
constexpr size_t kMaxPendingOutput = 64 * 1024;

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
  if (options.logWire) unit.SetWireObserver(LogByte);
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

    uint64_t next = std::min(unit.NextEventUs(), unit.NextModemChangeUs(now));
    if (!fifo.empty()) next = std::min(next, fifoTimeoutUs);
    next = std::min(next, transport.NextServiceUs(now));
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
    const bool busy = unit.PendingOutput() >= kMaxPendingOutput;
    if (busy)
      for (pollfd& p : fds) p.events = static_cast<short>(p.events & ~POLLIN);
    int ready = ppoll(fds.data(), fds.size(), timeoutPtr, &waitMask);
    if (ready < 0 && errno != EINTR) break;
    // A wait that ends because something is ready takes no signal (the kernel delivers one
    // only on an interrupted wait): under a flood that is every wait. So the stop is taken
    // here, on every pass.
    TakePendingStop(block);
    if (ready <= 0) continue;

    uint8_t buf[256];
    bool heard = false;
    for (int reads = 0, n; !busy && reads < kMaxReadsPerPass &&
                           unit.PendingOutput() < kMaxPendingOutput &&
                           (n = transport.ReadFromPc(buf, sizeof buf)) > 0;
         ++reads) {
      uint64_t at = NowUs(start);
      LineFormat format = transport.PcFormat();
      for (int i = 0; i < n; ++i) unit.Receive(buf[i], format, at);
      heard = true;
      // Less than asked for: nothing more is waiting, and a read to find that out is spared.
      if (n < static_cast<int>(sizeof buf)) break;
    }
    if (heard && options.stateMayHaveChanged) options.stateMayHaveChanged(unit);
  }
  if (options.logWire) unit.SetWireObserver(nullptr);
  if (options.stateMayHaveChanged) options.stateMayHaveChanged(unit);
  int sig = g_stop;
  g_stop = 0;
  sigprocmask(SIG_UNBLOCK, &block, nullptr);
  return sig;
}

}  // namespace sim
