#include "platform/time/real_time.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <vector>

#include "platform/signals.h"
#include "platform/time/wait_registry.h"

namespace platform {
namespace {

// One descriptor the wait has been asked to watch. Entries are kept when unwatched, so that
// a line that stops and starts watching on every byte costs no allocation; the poll list
// beside them (slot 0 the signal pipe, slot i + 1 entry i) is kept between waits too.
struct Watch {
  int fd;
  short events;
  bool on;
  bool hungUp;
};

std::vector<Watch>& Watches() {
  static std::vector<Watch> watches;
  return watches;
}

Watch* Find(int fd) {
  for (Watch& w : Watches())
    if (w.fd == fd) return &w;
  return nullptr;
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
    std::vector<Watch>& watches = Watches();
    std::vector<pollfd>& fds = fds_;
    if (fds.size() != watches.size() + 1) fds.resize(watches.size() + 1);
    int sigFd = SignalWakeFd();
    fds[0] = {sigFd, POLLIN, 0};  // a negative descriptor is passed over by poll()
    for (size_t i = 0; i < watches.size(); ++i) {
      const Watch& w = watches[i];
      fds[i + 1] = {w.on && !w.hungUp ? w.fd : -1, w.events, 0};
    }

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
    for (size_t i = 1; i < fds.size(); ++i)
      if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) watches[i - 1].hungUp = true;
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

void WatchFd(int fd, short events) {
  if (Watch* w = Find(fd))
    *w = Watch{fd, events, true, false};
  else
    Watches().push_back(Watch{fd, events, true, false});
}

void UnwatchFd(int fd) {
  if (Watch* w = Find(fd)) {
    w->on = false;
    w->hungUp = false;
  }
}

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
  const Watch* w = Find(fd);
  return w != nullptr && w->on && w->hungUp;
}

}  // namespace platform
