#include "platform/time/real_time.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <map>
#include <vector>

#include "platform/signals.h"
#include "platform/time/wait_registry.h"

namespace platform {
namespace {

struct Watch {
  short events;
  bool hungUp;
};

std::map<int, Watch>& Watches() {
  static std::map<int, Watch> watches;
  return watches;
}

uint64_t MonotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

class MonotonicTime : public TimeSource {
 public:
  MonotonicTime() : start_(MonotonicUs()) {}

  uint64_t NowUs() override { return MonotonicUs() - start_; }

  void WaitUntil(uint64_t deadlineUs) override {
    // Kept between waits: a wait costs no allocation on the busy path of a download.
    std::vector<pollfd>& fds = fds_;
    fds.clear();
    int sigFd = SignalWakeFd();
    if (sigFd >= 0) fds.push_back({sigFd, POLLIN, 0});
    for (auto& [fd, w] : Watches())
      if (!w.hungUp) fds.push_back({fd, w.events, 0});

    timespec ts{};
    timespec* timeout = nullptr;
    if (deadlineUs != kForever) {
      uint64_t now = NowUs();
      uint64_t left = deadlineUs > now ? deadlineUs - now : 0;
      ts.tv_sec = static_cast<time_t>(left / 1000000u);
      ts.tv_nsec = static_cast<long>((left % 1000000u) * 1000u);
      timeout = &ts;
    }
    int n = ppoll(fds.data(), fds.size(), timeout, nullptr);
    if (n <= 0) return;  // time-out, or EINTR: the caller checks the signal flag
    for (const pollfd& p : fds) {
      if (p.fd == sigFd) continue;
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        auto it = Watches().find(p.fd);
        if (it != Watches().end()) it->second.hungUp = true;
      }
    }
  }

 private:
  uint64_t start_;
  std::vector<pollfd> fds_;
};

}  // namespace

TimeSource& RealTime() {
  static MonotonicTime source;
  return source;
}

void WatchFd(int fd, short events) { Watches()[fd] = Watch{events, false}; }

void UnwatchFd(int fd) { Watches().erase(fd); }

bool WaitFdReady(int fd, short events, int timeoutMs) {
  CheckSignals();
  pollfd fds[2] = {{fd, events, 0}, {SignalWakeFd(), POLLIN, 0}};
  timespec ts{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
  // EINTR: the signal is tested below.
  int n = ppoll(fds, fds[1].fd >= 0 ? 2 : 1, timeoutMs < 0 ? nullptr : &ts, nullptr);
  CheckSignals();
  return n != 0;
}

bool FdHungUp(int fd) {
  auto it = Watches().find(fd);
  return it != Watches().end() && it->second.hungUp;
}

}  // namespace platform
