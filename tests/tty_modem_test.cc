// The tty line's modem lines at a comm driver's pace: however often the status poll asks, the
// kernel is asked at most once between idle waits (on a USB adapter each ask is a bus round
// trip), and a change is seen on the first poll after the next wait.
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "device/link.h"
#include "platform/exit_chain.h"
#include "platform/line/serial_line.h"
#include "platform/line/tty_line.h"
#include "platform/time/time_source.h"
#include "pty_pair.h"
#include "serial/comm_port.h"
#include "testkit/line_testing.h"
#include "testkit/exit_chain_testing.h"

namespace {

// The modem lines of an adapter, with every kernel read counted.
struct AdapterLines {
  std::atomic<int> bits{TIOCM_DSR | TIOCM_CTS | TIOCM_CAR};
  std::atomic<int> reads{0};
  std::atomic<int> refuseWith{0};  // an errno: the device has no modem control
};
AdapterLines g_lines;

int CountedModemControl(int, unsigned long request, int* bits) {
  if (g_lines.refuseWith != 0) {
    errno = g_lines.refuseWith;
    return -1;
  }
  if (request == TIOCMGET) {
    ++g_lines.reads;
    *bits = g_lines.bits;
  }
  return 0;  // the outputs are not modelled
}

class TtyModemLines : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(pty_.master, 0) << "no pseudo-terminal";
    g_lines.bits = TIOCM_DSR | TIOCM_CTS | TIOCM_CAR;
    g_lines.reads = 0;
    g_lines.refuseWith = 0;
    platform::ClearExitChain();
    SerialUnitInit();
    CommPort = TCommPort::OpenNamed(pty_.path);
    ASSERT_NE(CommPort, nullptr);
  }
  void TearDown() override {
    delete CommPort;
    CommPort = nullptr;
    platform::ClearExitChain();
  }
  static void NextTick() { platform::IdleUntilTick(platform::SystemTicks() + 1); }
  Pty pty_;
  platform::ScopedLineOpener lines_{[](const std::string& name, std::string* error) {
    return platform::OpenTtyLine(name, error, CountedModemControl);
  }};
};

TEST_F(TtyModemLines, DownloadPollsBeforeEveryByteButReadsTheLinesOncePerIdlePass) {
  // Blocks as the unit sends them at 57600 baud, each byte its own arrival: the poll runs
  // before every byte and on every empty pass between them.
  std::vector<uint8_t> sent;
  for (int block = 0; block < 4; ++block) {
    sent.push_back(0x06);
    sent.push_back(static_cast<uint8_t>(block));
    sent.push_back(0x01);
    sent.push_back(0x00);
    for (int i = 0; i < 256; ++i) sent.push_back(static_cast<uint8_t>(i * 7 + block));
    sent.push_back(0x5A);
  }
  int readsBefore = g_lines.reads;
  uint64_t passesBefore = platform::IdlePasses();
  std::thread unit([&] {
    for (uint8_t b : sent) {
      ASSERT_EQ(write(pty_.master, &b, 1), 1);
      std::this_thread::sleep_for(std::chrono::microseconds(174));
    }
  });
  std::vector<uint8_t> got;
  int polls = 0;
  for (int16_t b; got.size() < sent.size() && (b = ReadByteTimed(5)) != -1;) {
    got.push_back(static_cast<uint8_t>(b));
    EXPECT_TRUE(CommPort->DSR() && CommPort->CTS());  // as a run's checks between bytes ask
    polls += 2;
  }
  unit.join();
  EXPECT_EQ(got, sent);
  int reads = g_lines.reads - readsBefore;
  uint64_t passes = platform::IdlePasses() - passesBefore;
  EXPECT_GT(reads, 0) << "the lines were never read";
  EXPECT_LE(static_cast<uint64_t>(reads), passes + 1)
      << reads << " kernel reads for " << passes << " idle passes and over " << polls
      << " status polls";
}

TEST_F(TtyModemLines, ChangeIsSeenOnTheFirstPollAfterTheNextWait) {
  NextTick();
  ASSERT_TRUE(CommPort->DSR());
  int reads = g_lines.reads;
  // Dropped between two polls of one pass: the poll gives the value read in this pass.
  g_lines.bits = 0;
  EXPECT_TRUE(CommPort->DSR());
  EXPECT_TRUE(CommPort->CTS());
  EXPECT_EQ(g_lines.reads, reads);
  NextTick();
  EXPECT_FALSE(CommPort->DSR());
  EXPECT_FALSE(CommPort->CTS());
  EXPECT_FALSE(CommPort->DCD());
  EXPECT_EQ(g_lines.reads, reads + 1);

  // A wait for DSR and CTS that looks once a tick sees them come up on the tick after.
  int seenAt = -1;
  for (int tick = 0; tick < 8 && seenAt < 0; ++tick) {
    if (CommPort->DSR() && CommPort->CTS()) seenAt = tick;
    if (tick == 3) g_lines.bits = TIOCM_DSR | TIOCM_CTS;
    NextTick();
  }
  EXPECT_EQ(seenAt, 4);
}

TEST_F(TtyModemLines, DeviceWithoutModemControlIsAskedOnce) {
  for (int refusal : {EINVAL, ENOTTY}) {
    SCOPED_TRACE(refusal);
    delete CommPort;
    g_lines.refuseWith = refusal;
    CommPort = TCommPort::OpenNamed(pty_.path);
    ASSERT_NE(CommPort, nullptr);
    g_lines.refuseWith = 0;
    int reads = g_lines.reads;
    for (int i = 0; i < 3; ++i) {
      EXPECT_FALSE(CommPort->DSR() || CommPort->CTS() || CommPort->DCD());
      NextTick();
    }
    EXPECT_EQ(g_lines.reads, reads) << "asked again after the device refused";
  }
}

}  // namespace
