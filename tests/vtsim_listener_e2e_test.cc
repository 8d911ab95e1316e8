// vtsim left listening on a TCP port, as a local client that means no good would use it: a
// flood of bytes that never stops, a client that connects and says nothing. vtsim's memory
// stays bounded, a stop is heard while the flood goes on, and a silent client gives up its
// place. The figures are printed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

// A build with AddressSanitizer keeps its own shadow memory resident: there the memory bound
// is printed, not held.
#if defined(__SANITIZE_ADDRESS__)
#define VTSIM_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VTSIM_ADDRESS_SANITIZED 1
#endif
#endif
#ifdef VTSIM_ADDRESS_SANITIZED
constexpr bool kAddressSanitized = true;
#else
constexpr bool kAddressSanitized = false;
#endif

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// "rfc2217://127.0.0.1:PORT" -> a connected TCP socket, or -1.
int Connect(const std::string& name) {
  const int port = std::stoi(name.substr(name.rfind(':') + 1));
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The resident memory of a process, in KiB, from /proc; 0 when it cannot be read.
long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (status >> word)
    if (word == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
  return 0;
}

// True when the peer has closed: a read finds the end, within ms.
bool ClosedWithin(int fd, int ms) {
  auto start = Clock::now();
  while (MsSince(start) < ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char buf[4096];
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
  }
  return false;
}

// A client that never reads an answer and sends as fast as the socket takes bytes: every byte
// value over and over (the unit answers what it can, faster than its baud lets it), and a byte
// the unit ignores (so that vtsim takes them as fast as they come). vtsim's memory stays
// bounded, and a stop is heard while the flood goes on.
TEST(VtsimListener, AFloodHoldsNoMemoryAndAStopIsHeardAtOnce) {
  const struct {
    const char* what;
    bool everyValue;
    long long atLeast;  // bytes the flood must reach in 4 s for it to be one
  } cases[] = {
      {"every byte value", true, 1 << 20},
      {"a byte the unit ignores", false, 16 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name;
    auto sim = StartVtsim({"--rfc2217", "127.0.0.1:0"}, &name, ChildOptions().EndWith(SIGKILL));
    ASSERT_EQ(name.rfind("rfc2217://", 0), 0u) << name;
    int fd = Connect(name);
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop{false};
    std::atomic<long long> sent{0};
    // When vtsim closed the flood's connection: the stop heard, before the process's own
    // ending (a sanitized build's exit work takes its time on a loaded machine).
    std::atomic<bool> closed{false};
    Clock::time_point closedAt{};
    std::thread flood([&] {
      std::vector<char> bytes(64 * 1024, 'z');
      if (c.everyValue)
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
      while (!stop) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) sent += n;
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
          closedAt = Clock::now();
          closed = true;
          break;
        }
      }
    });
    long peak = 0;
    auto start = Clock::now();
    while (MsSince(start) < 4000) {
      peak = std::max(peak, ResidentKiB(sim->Pid()));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const long long inFourSeconds = sent.load();
    auto signalled = Clock::now();
    sim->Signal(SIGTERM);
    // The flood goes on until vtsim closes its end; a vtsim deaf to the stop never does.
    const int code = sim->WaitWithin(20000);
    const double endMs = MsSince(signalled);
    stop = true;
    flood.join();
    close(fd);
    const double stopMs =
        closed ? std::chrono::duration<double, std::milli>(closedAt - signalled).count() : endMs;
    std::printf("vtsim under a flood of %s: %lld bytes in 4 s, peak resident %ld KiB, closed "
                "the connection %.1f ms and ended %.1f ms after SIGTERM\n",
                c.what, inFourSeconds, peak, stopMs, endMs);
    EXPECT_EQ(code, 0) << sim->Output();  // a stop is vtsim's normal end
    EXPECT_TRUE(closed) << "the flood's connection was never closed";
    EXPECT_LT(stopMs, 2000) << "the stop waited for the flood to end";
    EXPECT_GT(inFourSeconds, c.atLeast) << "the flood did not reach vtsim";
    EXPECT_GT(peak, 0);
    if (!kAddressSanitized) {
      EXPECT_LT(peak, 32 * 1024) << "KiB resident under the flood";
    }
  }
}

// One client at a time: a client that connects and says nothing is dropped after 10 s, and the
// next, waiting in the backlog meanwhile, is served; a client that has spoken and then pauses
// for longer is not dropped.
TEST(VtsimListener, ASilentClientGivesUpItsPlace) {
  std::string name;
  auto sim = StartVtsim({"--rfc2217", "127.0.0.1:0"}, &name, ChildOptions().EndWith(SIGTERM));
  ASSERT_EQ(name.rfind("rfc2217://", 0), 0u) << name;
  auto connected = Clock::now();
  int silent = Connect(name);
  ASSERT_GE(silent, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int next = Connect(name);  // in the backlog
  ASSERT_GE(next, 0);
  const char nop[] = {'\xFF', '\xF1'};  // IAC NOP: a byte said, nothing asked
  ASSERT_EQ(send(next, nop, sizeof nop, MSG_NOSIGNAL), 2);
  EXPECT_TRUE(ClosedWithin(silent, 12000)) << "the silent client was never dropped";
  const double droppedMs = MsSince(connected);
  std::printf("a silent client was dropped %.0f ms after it connected\n", droppedMs);
  EXPECT_GT(droppedMs, 9500);
  // The next one is served now: vtsim's side of the negotiation arrives.
  pollfd p{next, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1) << "the next client was not served";
  char buf[256];
  EXPECT_GT(recv(next, buf, sizeof buf, MSG_DONTWAIT), 0);
  // It said a byte: a pause longer than 10 s keeps its place.
  EXPECT_FALSE(ClosedWithin(next, 11000)) << "a client that had spoken was dropped";
  close(silent);
  close(next);
}

}  // namespace
