#include <windows.h>

#include <algorithm>
#include <map>
#include <vector>

#include "platform/signals.h"
#include "platform/signals_win32.h"
#include "platform/time/real_time.h"
#include "platform/time/wait_handles_win32.h"
#include "platform/time/wait_registry.h"

namespace platform {
namespace {

// A line that cannot be waited on is looked at this often while a reply may be on its way.
constexpr uint64_t kLinePassUs = 1000;
constexpr DWORD kHighResolutionTimer = 0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION

std::map<int, short>& PolledLines() {
  static std::map<int, short> lines;
  return lines;
}

std::vector<HANDLE>& Handles() {
  static std::vector<HANDLE> handles;
  return handles;
}

class PerformanceCounterTime : public TimeSource {
 public:
  PerformanceCounterTime() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    frequency_ = static_cast<uint64_t>(f.QuadPart);
    start_ = static_cast<uint64_t>(c.QuadPart);
    // The high-resolution timer keeps to the microsecond; without it (older systems) the
    // ordinary timer runs at the 1 ms system step asked for here rather than 15.6 ms.
    timer_ = CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
    if (timer_ == nullptr) {
      timer_ = CreateWaitableTimerW(nullptr, FALSE, nullptr);
      timeBeginPeriod(1);
    }
  }

  uint64_t NowUs() override {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    uint64_t ticks = static_cast<uint64_t>(c.QuadPart) - start_;
    return ticks / frequency_ * 1000000u + ticks % frequency_ * 1000000u / frequency_;
  }

  void WaitUntil(uint64_t deadlineUs) override {
    handles_.clear();
    if (HANDLE wake = SignalWakeEvent()) handles_.push_back(wake);
    for (HANDLE h : Handles()) handles_.push_back(h);
    uint64_t until = deadlineUs;
    if (until != kForever && !PolledLines().empty()) until = std::min(until, NowUs() + kLinePassUs);
    if (until != kForever) {
      uint64_t now = NowUs();
      if (until <= now) return;
      LARGE_INTEGER due;
      due.QuadPart = -static_cast<LONGLONG>((until - now) * 10u);  // relative, 100 ns units
      if (timer_ == nullptr || !SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) {
        DWORD ms = static_cast<DWORD>((until - now + 999) / 1000);
        if (handles_.empty()) SleepEx(ms, FALSE);
        else WaitForMultipleObjects(static_cast<DWORD>(handles_.size()), handles_.data(), FALSE, ms);
        return;
      }
      handles_.push_back(timer_);
    }
    if (handles_.empty()) return;  // nothing can ever wake a wait without end: let the caller look
    WaitForMultipleObjects(static_cast<DWORD>(handles_.size()), handles_.data(), FALSE, INFINITE);
    if (until != kForever) CancelWaitableTimer(timer_);
  }

 private:
  uint64_t frequency_ = 1;
  uint64_t start_ = 0;
  HANDLE timer_ = nullptr;
  std::vector<HANDLE> handles_;
};

}  // namespace

TimeSource& RealTime() {
  static PerformanceCounterTime source;
  return source;
}

uint64_t RealNowUs() { return RealTime().NowUs(); }

void RealWaitUntil(uint64_t deadlineUs) { RealTime().WaitUntil(deadlineUs); }

void WatchFd(int fd, short events) { PolledLines()[fd] = events; }

void UnwatchFd(int fd) { PolledLines().erase(fd); }

// A hang-up shows in the line's own reads and writes here, never in the wait.
bool FdHungUp(int) { return false; }

void WatchHandle(void* handle) {
  auto& hs = Handles();
  if (std::find(hs.begin(), hs.end(), handle) == hs.end()) hs.push_back(handle);
}

void UnwatchHandle(void* handle) { std::erase(Handles(), handle); }

int NewPolledLineId() {
  static int next = 1 << 20;
  return next++;
}

}  // namespace platform
