#include "platform/time/real_time.h"

#include <poll.h>
#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/signals.h"
#include "platform/time/wait_registry.h"

namespace platform {
namespace {

// One descriptor the wait has been asked to watch. Entries are kept when unwatched, so that
// a line that stops and starts watching costs no allocation.
//
// The descriptors stay in one epoll set between waits, so that a wait costs one epoll_wait
// however many there are. The set is brought up to date at the wait, and only where what is
// wanted is not covered by what is registered: a line that holds its unread bytes (events 0)
// and then asks for input again makes no system call. A registration that reports what is
// not wanted now is narrowed when it does.
struct Watch {
  int fd;
  short events;  // poll() events wanted while on
  bool on;
  bool hungUp;
  bool inSet;        // registered in the epoll set, for setEvents
  bool alwaysReady;  // epoll refuses it (a regular file, /dev/null): ready at once, as poll()
  uint32_t setEvents;
};

constinit std::vector<Watch> g_watches;
// Some watched descriptor wants what its registration does not cover: the wait registers it.
bool g_stale = false;

// The epoll set: -2 before the first wait, -1 when the system gave none (the wait polls).
int g_epoll = -2;
int g_signalInSet = -1;  // the signal pipe as registered
bool g_noPwait2 = false;  // epoll_pwait2 refused: whole milliseconds, rounded up
std::vector<pollfd> g_pollList;  // the fallback's list: slot 0 the signal pipe, i + 1 entry i

Watch* Find(int fd) {
  for (Watch& w : g_watches)
    if (w.fd == fd) return &w;
  return nullptr;
}

// poll()'s events and epoll's have the same bits here.
static_assert(POLLIN == EPOLLIN && POLLPRI == EPOLLPRI && POLLOUT == EPOLLOUT);
constexpr short kWaitable = POLLIN | POLLPRI | POLLOUT;

uint32_t EpollEvents(short events) { return static_cast<uint16_t>(events & kWaitable); }

bool Control(int op, int fd, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  return epoll_ctl(g_epoll, op, fd, &ev) == 0;
}

void TakeOut(Watch& w) {
  if (w.inSet) Control(EPOLL_CTL_DEL, w.fd, 0);  // gone already if the fd was closed
  w.inSet = false;
}

// Registers w for its wanted events. A descriptor closed while registered has left the set
// by itself and its number may be another file's now: MOD and ADD each fall back to the other.
void Register(Watch& w) {
  uint32_t want = EpollEvents(w.events);
  bool ok = w.inSet ? Control(EPOLL_CTL_MOD, w.fd, want) || (errno == ENOENT &&
                                                             Control(EPOLL_CTL_ADD, w.fd, want))
                    : Control(EPOLL_CTL_ADD, w.fd, want) || (errno == EEXIST &&
                                                             Control(EPOLL_CTL_MOD, w.fd, want));
  w.inSet = ok;
  w.setEvents = want;
  w.alwaysReady = false;
  if (ok) return;
  if (errno == EBADF)
    w.hungUp = true;  // as poll()'s POLLNVAL
  else if (errno == EPERM)
    w.alwaysReady = true;  // a file that has no waiting: always ready, for poll()
  else
    g_stale = true;  // out of room, say: asked again at the next wait
}

void Close() {
  close(g_epoll);
  g_epoll = -1;
}

bool OpenSet() {
  g_epoll = epoll_create1(EPOLL_CLOEXEC);
  g_signalInSet = -1;
  for (Watch& w : g_watches) w.inSet = false;
  g_stale = true;
  return g_epoll >= 0;
}

// An event for a descriptor the table does not hold in the set: a file that left the table
// while its registration stayed (closed while another process keeps it open). When it cannot
// be taken out by its number, a new set is the only way to be rid of it.
void Unknown(int fd) {
  if (!Control(EPOLL_CTL_DEL, fd, 0)) {
    Close();
    OpenSet();
  }
}

// Brings the set up to date; true when a descriptor is ready at once without waiting.
bool Sync() {
  bool readyNow = false;
  int sig = SignalWakeFd();
  if (sig != g_signalInSet) {
    if (g_signalInSet >= 0) Control(EPOLL_CTL_DEL, g_signalInSet, 0);
    g_signalInSet = sig >= 0 && (Control(EPOLL_CTL_ADD, sig, EPOLLIN) ||
                                 (errno == EEXIST && Control(EPOLL_CTL_MOD, sig, EPOLLIN)))
                        ? sig
                        : -1;
  }
  g_stale = false;
  for (Watch& w : g_watches) {
    if (!w.on || w.hungUp) continue;
    if (!w.inSet || (EpollEvents(w.events) & ~w.setEvents) != 0) Register(w);
    if (w.hungUp || (w.alwaysReady && (w.events & (POLLIN | POLLOUT)) != 0)) readyNow = true;
    if (w.alwaysReady) g_stale = true;  // asked again at the next wait, as poll() would
  }
  return readyNow;
}

timespec Left(uint64_t leftUs) {
  return timespec{static_cast<time_t>(leftUs / 1000000u),
                  static_cast<long>((leftUs % 1000000u) * 1000u)};
}

int EpollWait(epoll_event* events, int max, uint64_t leftUs, bool forever) {
  if (!g_noPwait2) {
    timespec ts;
    if (!forever) ts = Left(leftUs);
    int n = epoll_pwait2(g_epoll, events, max, forever ? nullptr : &ts, nullptr);
    if (n >= 0 || errno == EINTR)
      return n;
    // ENOSYS on an older kernel, EPERM under a filter that does not know the call: a wait
    // that failed at once every time would spin.
    g_noPwait2 = true;
  }
  uint64_t ms = (leftUs + 999) / 1000;  // never early by a fraction: that would spin
  return epoll_wait(g_epoll, events, max,
                    forever ? -1 : static_cast<int>(ms > INT32_MAX ? INT32_MAX : ms));
}

uint64_t MonotonicUs() {
  timespec ts;  // always written: the monotonic clock cannot fail
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// What one event for a watched descriptor means; true when it is the wait's to end.
bool Take(const epoll_event& e) {
  int fd = e.data.fd;
  Watch* w = Find(fd);
  if (w == nullptr || !w->inSet) {
    Unknown(fd);
    return false;
  }
  if (e.events & (EPOLLHUP | EPOLLERR)) {
    // Out of the set, so that a dead line cannot make the wait spin.
    TakeOut(*w);
    if (!w->on) return false;
    w->hungUp = true;
    return true;
  }
  if (!w->on) {
    TakeOut(*w);
    return false;
  }
  uint32_t want = EpollEvents(w->events);
  if (e.events & want) return true;
  // Ready for what it no longer asks (a line holding its unread bytes): narrowed.
  w->setEvents = want;
  if (!Control(EPOLL_CTL_MOD, fd, want)) {
    w->inSet = false;
    g_stale = true;
  }
  return false;
}

// Without an epoll set: one ppoll over the signal pipe and every watched descriptor.
void PollUntil(uint64_t deadlineUs) {
  std::vector<pollfd>& fds = g_pollList;
  if (fds.size() != g_watches.size() + 1) fds.resize(g_watches.size() + 1);
  fds[0] = {SignalWakeFd(), POLLIN, 0};  // a negative descriptor is passed over by poll()
  for (size_t i = 0; i < g_watches.size(); ++i) {
    const Watch& w = g_watches[i];
    fds[i + 1] = {w.on && !w.hungUp ? w.fd : -1, w.events, 0};
  }
  timespec ts{};
  if (deadlineUs != kForever) {
    uint64_t now = RealNowUs();
    ts = Left(deadlineUs > now ? deadlineUs - now : 0);
  }
  int n = ppoll(fds.data(), fds.size(), deadlineUs == kForever ? nullptr : &ts, nullptr);
  if (n <= 0) return;
  for (size_t i = 1; i < fds.size(); ++i)
    if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) g_watches[i - 1].hungUp = true;
}

// What comes before a wait when the set is missing or not up to date; true when the wait is
// over already (ready at once, or polled without a set).
bool Prepare(uint64_t deadlineUs) {
  if (g_epoll == -2) OpenSet();
  if (g_epoll < 0) {
    PollUntil(deadlineUs);
    return true;
  }
  return Sync();
}

uint64_t g_startUs = 0;  // the clock when first read

class MonotonicTime : public TimeSource {
 public:
  uint64_t NowUs() override { return RealNowUs(); }
  void WaitUntil(uint64_t deadlineUs) override { RealWaitUntil(deadlineUs); }
};

struct WaitingRead {
  int fd = -1;
  bool (*read)(void*) = nullptr;
  void* ctx = nullptr;
  uint64_t spanUs = 0;
};
WaitingRead g_lineWaitingRead;

// The line of the waiting read is the one descriptor watched for anything but a hang-up.
bool OnlyInputIs(int fd) {
  bool found = false;
  for (const Watch& w : g_watches) {
    if (!w.on || w.hungUp || w.events == 0) continue;
    if (w.fd != fd || w.events != POLLIN) return false;
    found = true;
  }
  return found;
}

// The wait by the line's own read, where it may stand in for this one.
bool WaitedByReading(uint64_t deadlineUs) {
  const WaitingRead& r = g_lineWaitingRead;
  if (deadlineUs == kForever || !OnlyInputIs(r.fd)) return false;
  uint64_t now = RealNowUs();
  return deadlineUs > now && deadlineUs - now >= r.spanUs && r.read(r.ctx);
}

}  // namespace

void SetWaitingRead(int fd, bool (*read)(void*), void* ctx, uint64_t spanUs) {
  g_lineWaitingRead = WaitingRead{fd, read, ctx, spanUs};
}

void ClearWaitingRead(int fd) {
  if (g_lineWaitingRead.fd == fd) g_lineWaitingRead = WaitingRead{};
}

void RealWaitUntil(uint64_t deadlineUs) {
  if (g_lineWaitingRead.read != nullptr && WaitedByReading(deadlineUs)) return;
  if ((g_epoll < 0 || g_stale || SignalWakeFd() != g_signalInSet) && Prepare(deadlineUs)) return;
  const bool forever = deadlineUs == kForever;
  uint64_t now = forever ? 0 : RealNowUs();
  for (;;) {
    epoll_event events[8];
    int n = EpollWait(events, 8, deadlineUs > now ? deadlineUs - now : 0, forever);
    if (n <= 0) return;  // time-out, or EINTR: the caller checks the signal flag
    bool woken = false;
    for (int i = 0; i < n; ++i) woken |= events[i].data.fd == g_signalInSet || Take(events[i]);
    // A set made anew (or a registration lost) is brought up to date by the next wait.
    if (woken || g_stale) return;
    // Only descriptors that are not wanted now were ready; they are out: wait on.
    if (!forever && (now = RealNowUs()) >= deadlineUs) return;
  }
}

uint64_t RealNowUs() {
  uint64_t now = MonotonicUs();
  if (g_startUs == 0)
    g_startUs = now;
  return now - g_startUs;
}

TimeSource& RealTime() {
  static MonotonicTime source;
  return source;
}

namespace {

// Out of line: inside WatchFd the vector's growth would cost every call a frame of its own
// (about 34 instructions a byte received, by callgrind).
[[gnu::noinline]] void AddWatch(int fd, short events) {
  g_watches.push_back(Watch{fd, events, true, false, false, false, 0});
  g_stale = true;
}

}  // namespace

void WatchFd(int fd, short events) {
  for (Watch& w : g_watches) {
    if (w.fd != fd) continue;
    w.events = events;
    w.on = true;
    w.hungUp = false;
    // Covered by the registration (a line asking for input again after holding): no call.
    if (!w.inSet || (EpollEvents(events) & ~w.setEvents) != 0) g_stale = true;
    return;
  }
  AddWatch(fd, events);
}

void UnwatchFd(int fd) {
  Watch* w = Find(fd);
  if (w == nullptr) return;
  w->on = false;
  w->hungUp = false;
  // Out at once: the descriptor may be closed next, and a new file under its number, watched
  // for the same events, would otherwise be taken for this registration and never waited on.
  if (g_epoll >= 0) TakeOut(*w);
  w->inSet = false;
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
