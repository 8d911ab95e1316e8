// The clocks, the idle wait under virtual time, and the exit chain.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "platform/exit_chain.h"
#include "platform/time/time_source.h"
#include "testkit/virtual_time.h"
#include "testkit/time_testing.h"
#include "testkit/exit_chain_testing.h"

namespace {

// Thrown by the tests' halt handlers, so that control leaves Halt and comes back to the test with
// the exit code.
struct HaltCalled {
  int code;
};

class VirtualClock : public ::testing::Test {
 protected:
  platform::VirtualTime vt_;
  // Declared after vt_ and therefore destroyed before it, so the clock outlives the object that
  // holds its address.
  platform::ScopedTimeSource timeSource_{&vt_};
};

// An actor with one event at a fixed time.
class OneShot : public platform::VirtualTime::Actor {
 public:
  explicit OneShot(uint64_t at) : at_(at) {}
  // Once fired it reports kForever; repeating at_ would keep offering an event that is already
  // past.
  uint64_t NextEventUs() override { return fired_ ? platform::kForever : at_; }
  void RunUntil(uint64_t now) override {
    if (!fired_ && now >= at_) {
      fired_ = true;
      firedAt_ = now;
    }
  }
  bool fired_ = false;
  uint64_t firedAt_ = 0;

 private:
  uint64_t at_;
};

TEST_F(VirtualClock, CountersFollowTheSource) {
  // This is 164776 us: one microsecond past the third tick of 54925 us, and 164 whole milliseconds
  // with the rest cut off.
  vt_.Advance(54925 * 3 + 1);
  EXPECT_EQ(platform::SystemTicks(), 3u);
  EXPECT_EQ(platform::GetTickCount(), 164u);
}

TEST_F(VirtualClock, IdleUntilTickStopsAtTheTickBoundary) {
  // Starting inside tick 0 shows that the wait ends on the boundary of tick 2, not two full ticks
  // after the call.
  vt_.Advance(1000);
  platform::IdleUntilTick(2);
  EXPECT_EQ(vt_.NowUs(), 2 * platform::kUsPerTick);
  EXPECT_EQ(platform::SystemTicks(), 2u);
}

TEST_F(VirtualClock, IdleWaitStopsAtAnActorEventBeforeTheDeadline) {
  OneShot shot(30000);
  vt_.AddActor(&shot);
  platform::IdleUntilMs(500);
  EXPECT_TRUE(shot.fired_);
  EXPECT_EQ(vt_.NowUs(), 30000u);
  // The actor is a local that dies before the fixture's clock, which must not keep a pointer to
  // it.
  vt_.RemoveActor(&shot);
}

TEST_F(VirtualClock, MillisecondDeadlineAcrossTheWrap) {
  // The counter starts 256 ms short of the 32-bit wrap, so the target comes out as 1500 - 256 =
  // 1244, numerically below the current count.
  platform::ScopedCounterOffsets offsets(0xFFFFFF00u, 0);
  uint32_t target = platform::GetTickCount() + 1500;  // wraps past zero
  int passes = 0;
  // The unsigned difference is -1500, or 0xFFFFFA24, before the wait, which has bit 30 set; at the
  // target it is 0 and the loop ends. A plain "less than" would end it at once.
  while ((platform::GetTickCount() - target) & 0x40000000u) {
    platform::IdleUntilMs(target);
    ++passes;
  }
  EXPECT_EQ(platform::GetTickCount(), target);
  EXPECT_EQ(vt_.NowUs(), 1500000u);
  EXPECT_EQ(passes, 1);  // one wait, no spinning
}

TEST_F(VirtualClock, AWaitWithNothingScheduledReachesTheStallHandler) {
  bool stalled = false;
  vt_.SetStallHandler([&] { stalled = true; });
  platform::IdleWait();
  EXPECT_TRUE(stalled);
}

// A line reads its kernel queue and its modem lines at most once an idle pass, and a waiting
// read tells the pass it begins that it has looked already: both lean on the count moving
// once a wait, after it. Counted before the wait, a waiting read's look would be taken for
// the pass before, and every byte would cost a second read.
class PassRecorder : public platform::TimeSource {
 public:
  uint64_t NowUs() override { return now_; }
  void WaitUntil(uint64_t deadlineUs) override {
    passesSeenInWait.push_back(platform::IdlePasses());
    if (deadlineUs != platform::kForever) now_ = deadlineUs;
  }
  std::vector<uint64_t> passesSeenInWait;

 private:
  uint64_t now_ = 0;
};

TEST(IdlePasses, MoveOnceAWaitAfterIt) {
  PassRecorder source;
  platform::ScopedTimeSource scoped(&source);
  const uint64_t before = platform::IdlePasses();
  platform::IdleUntilMs(platform::GetTickCount() + 5);
  EXPECT_EQ(platform::IdlePasses(), before + 1);
  platform::IdleUntilTick(platform::SystemTicks() + 1);
  EXPECT_EQ(platform::IdlePasses(), before + 2);
  platform::IdleWait();
  EXPECT_EQ(platform::IdlePasses(), before + 3);
  // Inside each wait the count was still the pass before it.
  EXPECT_EQ(source.passesSeenInWait, (std::vector<uint64_t>{before, before + 1, before + 2}));
  // Clock readings between waits do not move it.
  platform::GetTickCount();
  platform::SystemTicks();
  EXPECT_EQ(platform::IdlePasses(), before + 3);
}

TEST(ExitChain, RunsLastRegisteredFirstThenTheHaltHandler) {
  // The chain outlasts a single test, and procedures left in it may hold references to locals that
  // are gone.
  platform::ClearExitChain();
  std::vector<int> order;
  platform::AddExitProc([&] { order.push_back(1); });
  int h2 = platform::AddExitProc([&] { order.push_back(2); });
  platform::AddExitProc([&] { order.push_back(3); });
  platform::RemoveExitProc(h2);
  platform::ScopedHaltHandler haltHandler([](int code) { throw HaltCalled{code}; });
  try {
    platform::Halt(7);
    FAIL() << "Halt returned";
  } catch (const HaltCalled& h) {
    EXPECT_EQ(h.code, 7);
  }
  EXPECT_EQ(order, (std::vector<int>{3, 1}));
}

// The inner Halt(3) arrives while the only procedure is still running. The count of 1 shows it is
// not entered a second time, which would recurse, and the later code 3 replaces the 0.
TEST(ExitChain, AHaltInsideAnExitProcedureDoesNotRunItAgain) {
  platform::ClearExitChain();
  int runs = 0;
  platform::ScopedHaltHandler haltHandler([](int code) { throw HaltCalled{code}; });
  platform::AddExitProc([&] {
    ++runs;
    platform::Halt(3);
  });
  try {
    platform::Halt(0);
  } catch (const HaltCalled& h) {
    EXPECT_EQ(h.code, 3);
  }
  EXPECT_EQ(runs, 1);
}

}  // namespace
