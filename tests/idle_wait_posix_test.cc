// The real idle wait over real pipes: it wakes for what is watched, neither wakes nor spins
// for a descriptor that is ready for what nobody asks now, marks a hang-up once, keeps working
// when a descriptor's number comes back for another file, and wakes for a signal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/exit_chain.h"
#include "platform/signals.h"
#include "platform/time/real_time.h"
#include "platform/time/wait_registry.h"
#include "saved_signals.h"
#include "testkit/exit_chain_testing.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSpanMs = 100;

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      r = fds[0];
      w = fds[1];
    }
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void Put() const { EXPECT_EQ(write(w, "x", 1), 1); }
  void CloseRead() {
    if (r >= 0) close(r);
    r = -1;
  }
  void CloseWrite() {
    if (w >= 0) close(w);
    w = -1;
  }
};

// Waits with a deadline kSpanMs ahead, again and again until it is reached (as a polling loop
// does): how many times the wait returned, and how long the first return took.
struct Span {
  int returns = 0;
  double firstMs = 0;
};

Span WaitOut() {
  platform::TimeSource& time = platform::RealTime();
  const uint64_t deadline = time.NowUs() + kSpanMs * 1000;
  const Clock::time_point start = Clock::now();
  Span s;
  while (time.NowUs() < deadline && s.returns < 100000) {
    time.WaitUntil(deadline);
    if (++s.returns == 1)
      s.firstMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  return s;
}

// One wait that finds nothing, so that what is watched so far is taken into the wait.
void Settle() { platform::RealTime().WaitUntil(platform::RealTime().NowUs() + 1000); }

struct Case {
  const char* name;
  // Prepares the pipes and the watches; returns the descriptor whose hang-up is asked about.
  std::function<int(Pipe& a, Pipe& b)> arrange;
  bool wakes;   // the first wait returns at once
  bool hungUp;  // FdHungUp of the returned descriptor afterwards
};

const Case kCases[] = {
    {"a watched pipe with a byte wakes it",
     [](Pipe& a, Pipe&) {
       a.Put();
       platform::WatchFd(a.r, POLLIN);
       return a.r;
     },
     true, false},
    {"a byte arriving on a pipe watched for some time wakes it",
     [](Pipe& a, Pipe&) {
       platform::WatchFd(a.r, POLLIN);
       Settle();
       a.Put();
       return a.r;
     },
     true, false},
    {"a pipe unwatched after its first wait, then readable, neither wakes it nor makes it spin",
     [](Pipe& a, Pipe&) {
       platform::WatchFd(a.r, POLLIN);
       Settle();
       platform::UnwatchFd(a.r);
       a.Put();
       return a.r;
     },
     false, false},
    // A line holding bytes not yet taken: it stays in the wait, for a hang-up only.
    {"a pipe held (events 0) with a byte unread neither wakes it nor makes it spin",
     [](Pipe& a, Pipe&) {
       platform::WatchFd(a.r, POLLIN);
       Settle();
       a.Put();
       platform::WatchFd(a.r, 0);
       return a.r;
     },
     false, false},
    {"held, then watched for input again with the byte still there, it wakes at once",
     [](Pipe& a, Pipe&) {
       platform::WatchFd(a.r, POLLIN);
       Settle();
       a.Put();
       platform::WatchFd(a.r, 0);
       Settle();  // the byte is seen and is not wanted: narrowed
       platform::WatchFd(a.r, POLLIN);
       return a.r;
     },
     true, false},
    {"a watched pipe whose writer has gone is marked hung up, then left out",
     [](Pipe& a, Pipe&) {
       platform::WatchFd(a.r, POLLIN);
       Settle();
       a.CloseWrite();
       return a.r;
     },
     true, true},
    {"a held pipe whose writer has gone is marked hung up too",
     [](Pipe& a, Pipe&) {
       platform::WatchFd(a.r, 0);
       Settle();
       a.CloseWrite();
       return a.r;
     },
     true, true},
    {"an unwatched pipe whose writer has gone is not marked",
     [](Pipe& a, Pipe&) {
       platform::WatchFd(a.r, POLLIN);
       Settle();
       platform::UnwatchFd(a.r);
       a.CloseWrite();
       return a.r;
     },
     false, false},
    // The line's way out: unwatched, closed, and its number opened again for another line.
    {"a number unwatched, closed and watched again for another pipe wakes for the new one",
     [](Pipe& a, Pipe& b) {
       platform::WatchFd(a.r, POLLIN);
       Settle();
       platform::UnwatchFd(a.r);
       int n = a.r;
       a.CloseRead();
       EXPECT_EQ(dup2(b.r, n), n);
       close(b.r);
       b.r = n;
       platform::WatchFd(b.r, POLLIN);
       b.Put();
       return b.r;
     },
     true, false},
    {"a number closed while watched and watched again for other events finds the new file",
     [](Pipe& a, Pipe& b) {
       platform::WatchFd(a.r, POLLIN);
       Settle();
       int n = a.r;
       a.CloseRead();
       EXPECT_EQ(dup2(b.w, n), n);  // a pipe's write end, writable at once
       close(b.w);
       b.w = n;
       platform::WatchFd(b.w, POLLOUT);
       return b.w;
     },
     true, false},
    // As poll() does: a file that cannot be waited on is ready at once.
    {"a regular file watched for input wakes it",
     [](Pipe& a, Pipe&) {
       std::FILE* f = std::tmpfile();
       int fd = fileno(f);
       EXPECT_EQ(dup2(fd, a.r), a.r);
       std::fclose(f);
       platform::WatchFd(a.r, POLLIN);
       return a.r;
     },
     true, false},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class IdleWait : public ::testing::TestWithParam<Case> {};

TEST_P(IdleWait, WakesOnlyForWhatIsWatched) {
  const Case& c = GetParam();
  SCOPED_TRACE(c.name);
  Pipe a, b;
  ASSERT_GE(a.r, 0);
  ASSERT_GE(b.r, 0);
  int asked = c.arrange(a, b);
  Span s = WaitOut();
  if (c.wakes) {
    EXPECT_LT(s.firstMs, kSpanMs / 2) << "the wait slept through what it watches";
  } else {
    EXPECT_GE(s.firstMs, kSpanMs * 0.9) << "woken for what nobody watches";
    EXPECT_LE(s.returns, 3) << "the wait spins";
  }
  EXPECT_EQ(platform::FdHungUp(asked), c.hungUp);
  if (c.hungUp) {
    // Marked, and out of the wait: the next waits sleep.
    Span again = WaitOut();
    EXPECT_LE(again.returns, 3) << "a hung-up descriptor makes the wait spin";
    EXPECT_GE(again.firstMs, kSpanMs * 0.9);
  }
  platform::UnwatchFd(asked);
  platform::UnwatchFd(a.r);
  platform::UnwatchFd(b.r);
}

INSTANTIATE_TEST_SUITE_P(Cases, IdleWait, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           return "Case" + std::to_string(p.index);
                         });

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The epoll set is kept between waits, so a descriptor watched once a wait has run must reach
// it: a second line watched then, its byte arriving while the wait sleeps, ends the wait.
TEST(IdleWaitSet, ALineWatchedAfterAWaitHasRunIsWokenFor) {
  Pipe a, b;
  ASSERT_GE(a.r, 0);
  ASSERT_GE(b.r, 0);
  platform::WatchFd(a.r, POLLIN);
  Settle();
  platform::WatchFd(b.r, POLLIN);
  std::thread late([&b] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    b.Put();
  });
  Clock::time_point start = Clock::now();
  platform::RealTime().WaitUntil(platform::RealTime().NowUs() + 2'000'000);
  double ms = MsSince(start);
  late.join();
  EXPECT_GE(ms, 20) << "the wait ended before the byte came";
  EXPECT_LT(ms, 1000) << "the wait slept through the byte of the line watched after a wait";
  platform::UnwatchFd(a.r);
  platform::UnwatchFd(b.r);
}

// The deadline's own edges: one already passed ends the wait at once, each time it is asked
// (the caller re-tests its counter), and a wait without a deadline that follows still sleeps
// until what it watches is ready.
TEST(IdleWaitDeadline, APassedDeadlineEndsTheWaitButNotTheNextOneWithout) {
  platform::TimeSource& time = platform::RealTime();
  Settle();
  const uint64_t passed = time.NowUs();
  for (int i = 0; i < 3; ++i) {
    Clock::time_point start = Clock::now();
    time.WaitUntil(passed);
    EXPECT_LT(MsSince(start), 20) << "a passed deadline, asked " << i + 1 << " times";
  }
  Pipe a;
  ASSERT_GE(a.r, 0);
  platform::WatchFd(a.r, POLLIN);
  std::thread late([&a] {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    a.Put();
  });
  Clock::time_point start = Clock::now();
  time.WaitUntil(platform::kForever);
  double ms = MsSince(start);
  late.join();
  EXPECT_GE(ms, 50) << "a wait without a deadline ended by one that had passed before";
  EXPECT_LT(ms, 1000) << "the watched pipe's byte did not end it";
  platform::UnwatchFd(a.r);
}

TEST(IdleWaitSignal, ASignalWakesAWaitWithNothingWatched) {
  SavedSignals keep;
  platform::InstallSignalHandlers();
  platform::ClearExitChain();
  struct Halted {
    int code;
  };
  platform::ScopedHaltHandler haltHandler([](int code) { throw Halted{code}; });
  Settle();  // the signal pipe is in the wait
  // Caught before the wait: only the pipe can tell the wait.
  ASSERT_EQ(raise(SIGUSR1), 0);
  Span s = WaitOut();
  EXPECT_LT(s.firstMs, kSpanMs / 2) << "the wait slept through a signal";
  try {
    platform::CheckSignals();
    ADD_FAILURE() << "the signal was not recorded";
  } catch (const Halted& h) {
    EXPECT_EQ(h.code, 128 + SIGUSR1);
  }
  // Taken: the pipe is empty again and the wait sleeps.
  Span after = WaitOut();
  EXPECT_GE(after.firstMs, kSpanMs * 0.9);
  EXPECT_LE(after.returns, 3);
}

}  // namespace
