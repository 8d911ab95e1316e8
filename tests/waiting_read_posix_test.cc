// The tty line's waiting read: while the line is all the idle wait watches for input and the
// deadline is far enough, one blocking read stands in for the wait and the read. It ends at
// once for a byte, after its own tenth of a second with nothing, keeps a deadline nearer than
// that, gives way to any other input watched, and a signal that comes just before it starts
// does not leave it waiting out its time.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/exit_chain.h"
#include "platform/line/serial_line.h"
#include "platform/line/tty_line.h"
#include "platform/signals.h"
#include "platform/time/real_time.h"
#include "platform/time/wait_registry.h"
#include "pty_pair.h"
#include "saved_signals.h"
#include "testkit/exit_chain_testing.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Halted {
  int code;
};

// A line over a pseudo-terminal with the handlers installed, as the program runs it.
class WaitingRead : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(pty_.master, 0) << "no pseudo-terminal";
    platform::InstallSignalHandlers();
    platform::ClearExitChain();
    std::string error;
    line_ = platform::OpenTtyLine(pty_.path, &error);
    ASSERT_NE(line_, nullptr) << error;
    uint8_t none[16];
    EXPECT_EQ(line_->Read(none, sizeof none), 0);  // nothing yet: the line watches for input
  }
  void TearDown() override {
    line_.reset();
    platform::ClearExitChain();
  }
  // One wait, called as the idle wait is: how long it took.
  static double WaitMs(int deadlineMs) {
    Clock::time_point start = Clock::now();
    platform::RealWaitUntil(platform::RealNowUs() + static_cast<uint64_t>(deadlineMs) * 1000);
    return MsSince(start);
  }

  SavedSignals keep_;
  platform::ScopedHaltHandler halt_{[](int code) { throw Halted{code}; }};
  Pty pty_;
  std::unique_ptr<platform::SerialLine> line_;
};

TEST_F(WaitingRead, AByteEndsTheWaitAtOnceAndIsHandedOutOnce) {
  std::thread unit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pty_.Send({0x5A});
  });
  double ms = WaitMs(1000);
  unit.join();
  EXPECT_GE(ms, 20);
  EXPECT_LT(ms, 90) << "the wait did not end when the byte came";
  uint8_t got[8] = {};
  ASSERT_EQ(line_->InputCount(), 1);
  ASSERT_EQ(line_->Read(got, sizeof got), 1);
  EXPECT_EQ(got[0], 0x5A);
  EXPECT_EQ(line_->InputCount(), 0) << "the byte was handed out twice";
  // And the next byte after it, the same way.
  std::thread again([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pty_.Send({0x01, 0x02});
  });
  WaitMs(1000);
  again.join();
  ASSERT_EQ(line_->Read(got, sizeof got), 2);
  EXPECT_EQ(got[0], 0x01);
  EXPECT_EQ(got[1], 0x02);
}

TEST_F(WaitingRead, BytesHeldUnreadLetTheWaitSleepAndOnceTakenTheNextWakesIt) {
  pty_.Send({0x01, 0x02, 0x03});
  WaitMs(1000);  // the line's read takes them into its queue
  ASSERT_EQ(line_->InputCount(), 3);
  // More comes while they are held (the unit still talking through a settle time): the wait
  // sleeps to its deadline instead of ending at once on every pass.
  pty_.Send({0x04});
  double ms = WaitMs(60);
  EXPECT_GE(ms, 50) << "bytes held unread woke the wait at once";
  // Taken, the line waits for input again: the byte that came meanwhile ends the next wait.
  uint8_t got[8] = {};
  ASSERT_EQ(line_->Read(got, sizeof got), 3);
  ms = WaitMs(1000);
  EXPECT_LT(ms, 50) << "the byte that came while others were held did not wake the wait";
  ASSERT_EQ(line_->Read(got, sizeof got), 1);
  EXPECT_EQ(got[0], 0x04);
}

TEST_F(WaitingRead, WithNothingComingTheReadEndsAfterItsOwnTime) {
  // The line's blocking read stands in for the wait: a tenth of a second, not the whole
  // deadline (the wait may end early; its caller tests again).
  double ms = WaitMs(1000);
  EXPECT_GE(ms, 80);
  EXPECT_LT(ms, 500) << "the wait did not go through the line's blocking read";
}

TEST_F(WaitingRead, ADeadlineNearerThanTheReadsOwnTimeIsKept) {
  // The blocking read would wait a tenth of a second for nothing.
  double ms = WaitMs(30);
  EXPECT_GE(ms, 25);
  EXPECT_LT(ms, 80) << "the wait overslept a deadline 30 ms away";
}

TEST_F(WaitingRead, OtherInputWatchedWakesTheWait) {
  // The keyboard, say: watched for input beside the line.
  int keys[2];
  ASSERT_EQ(pipe2(keys, O_NONBLOCK | O_CLOEXEC), 0);
  platform::WatchFd(keys[0], POLLIN);
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(write(keys[1], "k", 1), 1);
  });
  double ms = WaitMs(1000);
  typist.join();
  platform::UnwatchFd(keys[0]);
  close(keys[0]);
  close(keys[1]);
  EXPECT_LT(ms, 80) << "a key did not end the wait";
}

TEST_F(WaitingRead, ASignalDuringTheReadEndsIt) {
  pthread_t self = pthread_self();
  std::thread sender([self] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pthread_kill(self, SIGUSR1);
  });
  double ms = WaitMs(1000);
  sender.join();
  EXPECT_LT(ms, 90) << "the read slept through the signal";
  try {
    platform::CheckSignals();
    ADD_FAILURE() << "the signal was not recorded";
  } catch (const Halted& h) {
    EXPECT_EQ(h.code, 128 + SIGUSR1);
  }
}

// The signal mechanism alone, over a descriptor of its own: a read that starts after the
// signal came (between the program's last signal test and the read) ends at once.
TEST(WaitingReadSignal, AReadStartedAfterASignalEndsAtOnce) {
  SavedSignals keep;
  platform::InstallSignalHandlers();
  platform::ClearExitChain();
  platform::ScopedHaltHandler halt{[](int code) { throw Halted{code}; }};
  Pty pty;
  ASSERT_GE(pty.master, 0);
  int fd = open(pty.path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios tio{};
  ASSERT_EQ(tcgetattr(fd, &tio), 0);
  cfmakeraw(&tio);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 5;  // half a second, if nothing ended it
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
  ASSERT_TRUE(platform::ArmWaitingRead(fd));
  EXPECT_FALSE(platform::ArmWaitingRead(fd + 100)) << "two armed at once";
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_FALSE(platform::WaitingReadArmed(fd));
  Clock::time_point start = Clock::now();
  char c = 0;
  EXPECT_EQ(read(fd, &c, 1), 0);
  EXPECT_LT(MsSince(start), 100) << "the read waited out its time after the signal";
  platform::DisarmWaitingRead(fd);
  close(fd);
  try {
    platform::CheckSignals();
    ADD_FAILURE() << "the signal was not recorded";
  } catch (const Halted& h) {
    EXPECT_EQ(h.code, 128 + SIGTERM);
  }
  // Free again for the next line.
  int other = open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_TRUE(platform::ArmWaitingRead(other));
  platform::DisarmWaitingRead(other);
  close(other);
}

}  // namespace
