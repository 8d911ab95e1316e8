// TCommPort with its 16-bit back-end: over a real pseudo-terminal pair for the bytes, the
// lock and the line settings; over a fake line for the write rule under virtual time.
#include "serial/comm_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_line.h"
#include "platform/exit_chain.h"
#include "platform/line/serial_line.h"
#include "platform/time/time_source.h"
#include "platform/line/tty_line.h"
#include "testkit/virtual_time.h"
#include "platform/winapi/win16_comm.h"

struct CommPortTestAccess {
  static int ByteCount(const TCommPort& p) { return p.byteCount_; }
  static int ReadIndex(const TCommPort& p) { return p.readIndex_; }
  static uint32_t InputCount(const TCommPort& p) { return p.inputCount_; }
  static int16_t DeviceId(const TCommPort& p) { return p.deviceId_; }
};

#include "port_bytes.h"
#include "pty_pair.h"
#include "testkit/call32_testing.h"
#include "testkit/time_testing.h"
#include "testkit/line_testing.h"
#include "testkit/exit_chain_testing.h"

namespace {

using Access = CommPortTestAccess;

struct HaltCalled {
  int code;
};

class CommPortPty : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ClearExitChain();
    SerialUnitInit();
    ASSERT_GE(pty_.master, 0) << "no pseudo-terminal";
  }
  void TearDown() override {
    platform::ClearExitChain();
    SerialUnitInit();  // closes whatever a test left open
    platform::ClearExitChain();
  }
  // Polls the port until `count` bytes wait in the driver; the idle wait wakes on input.
  bool WaitForInput(TCommPort& port, uint32_t count) {
    uint32_t deadline = platform::GetTickCount() + 2000;
    while (static_cast<int32_t>(deadline - platform::GetTickCount()) > 0) {
      if (port.DataReady() && Access::InputCount(port) >= count) return true;
      platform::IdleUntilMs(platform::GetTickCount() + 20);
    }
    return false;
  }
  Pty pty_;
};

TEST_F(CommPortPty, BytesPassBothWaysUnchanged) {
  TCommPort* port = TCommPort::OpenNamed(pty_.path);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(OpenPortCount(), 1);

  ExpectEveryByteBothWays(*port, pty_);
  delete port;
  EXPECT_EQ(OpenPortCount(), 0);
}

TEST_F(CommPortPty, ReadsInBatchesOfAtMost256) {
  TCommPort* port = TCommPort::OpenNamed(pty_.path);
  ASSERT_NE(port, nullptr);

  uint8_t out = 0x55;
  EXPECT_FALSE(port->DataReady());
  EXPECT_FALSE(port->ReadByte(out));
  EXPECT_EQ(out, 0x55) << "a read with nothing received leaves the output alone";

  pty_.Send({1, 2, 3});
  ASSERT_TRUE(WaitForInput(*port, 3));
  ASSERT_TRUE(port->ReadByte(out));
  EXPECT_EQ(out, 1);
  EXPECT_EQ(Access::ByteCount(*port), 3) << "one driver read takes the whole batch";
  EXPECT_EQ(Access::ReadIndex(*port), 1);
  EXPECT_TRUE(port->DataReady()) << "the buffer still holds bytes, the driver none";
  EXPECT_EQ(Access::InputCount(*port), 0u);
  ASSERT_TRUE(port->ReadByte(out));
  ASSERT_TRUE(port->ReadByte(out));
  EXPECT_EQ(out, 3);
  EXPECT_EQ(Access::ByteCount(*port), 0);
  EXPECT_EQ(Access::ReadIndex(*port), 0);
  EXPECT_FALSE(port->DataReady());

  std::vector<uint8_t> many(300);
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<uint8_t>(i);
  pty_.Send(many);
  ASSERT_TRUE(WaitForInput(*port, 300));
  ASSERT_TRUE(port->ReadByte(out));
  EXPECT_EQ(Access::ByteCount(*port), 256);
  EXPECT_EQ(Access::InputCount(*port), 300u) << "the count of the poll before the read";
  for (int i = 1; i < 256; ++i) ASSERT_TRUE(port->ReadByte(out));
  EXPECT_EQ(out, 255);
  EXPECT_EQ(Access::ByteCount(*port), 0);
  ASSERT_TRUE(port->ReadByte(out)) << "the next call reads the driver again";
  EXPECT_EQ(out, 0);  // byte 256 of the run
  EXPECT_EQ(Access::ByteCount(*port), 44);
  delete port;
}

TEST_F(CommPortPty, FlushInputDropsDriverQueueAndBuffer) {
  TCommPort* port = TCommPort::OpenNamed(pty_.path);
  ASSERT_NE(port, nullptr);
  pty_.Send({9, 8, 7});
  ASSERT_TRUE(WaitForInput(*port, 3));
  uint8_t out = 0;
  ASSERT_TRUE(port->ReadByte(out));
  pty_.Send({6, 5});
  ASSERT_TRUE(WaitForInput(*port, 2));
  port->FlushInput();
  EXPECT_FALSE(port->DataReady());
  EXPECT_FALSE(port->ReadByte(out));
  EXPECT_EQ(Access::ByteCount(*port), 0);
  delete port;
}

TEST_F(CommPortPty, OpenIsExclusiveAndCloseReleasesIt) {
  TCommPort* port = TCommPort::OpenNamed(pty_.path);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(TCommPort::OpenNamed(pty_.path), nullptr);
  EXPECT_EQ(OpenPortCount(), 1) << "a failed open registers nothing";

  // Another holder of the lock (a second program) is kept out the same way.
  std::string error;
  EXPECT_EQ(platform::OpenTtyLine(pty_.path, &error), nullptr);
  EXPECT_NE(error.find("in use"), std::string::npos) << error;

  delete port;
  auto line = platform::OpenTtyLine(pty_.path, &error);
  EXPECT_NE(line, nullptr) << error;
  EXPECT_EQ(TCommPort::OpenNamed(pty_.path), nullptr) << "held by the line just opened";
}

TEST_F(CommPortPty, DevicesThatCannotBeHadGiveNoObject) {
  for (const char* name : {"/dev/does-not-exist", "/dev/null", "", "rfc2217://127.0.0.1:1"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(TCommPort::OpenNamed(name), nullptr);
    EXPECT_EQ(OpenPortCount(), 0);
  }
}

TEST_F(CommPortPty, LineIsRawAndSetLineReadsBack) {
  TCommPort* port = TCommPort::OpenNamed(pty_.path);
  ASSERT_NE(port, nullptr);
  termios t = pty_.Termios();
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  EXPECT_NE(t.c_cflag & CREAD, 0u);
  EXPECT_EQ(t.c_cflag & (CRTSCTS | PARENB), 0u);
  // A pseudo-terminal has no modem lines: all read inactive.
  EXPECT_FALSE(port->DSR());
  EXPECT_FALSE(port->CTS());
  EXPECT_FALSE(port->DCD());

  struct Case {
    uint16_t baud;
    speed_t speed;
    uint16_t baudRateField;  // what the driver's DCB holds
  };
  const Case cases[] = {
      {300, B300, 0xFF11},    {600, B600, 0xFF12},     {1200, B1200, 0xFF13},
      {2400, B2400, 0xFF14},  {4800, B4800, 0xFF15},   {9600, B9600, 0xFF16},
      {19200, B19200, 0xFF18}, {38400, B38400, 0xFF1B}, {57600, B57600, 57600},
      {1152, B115200, 0xFF23},  // 1152 stands for 115200
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    port->SetLine(c.baud, 'N', 8, 1);
    t = pty_.Termios();
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    platform::DCB dcb{};
    ASSERT_EQ(platform::GetCommState(Access::DeviceId(*port), &dcb), 0);
    EXPECT_EQ(uint16_t{dcb.BaudRate}, c.baudRateField);  // a copy: the record is packed
  }

  // Lower-case letters count; what the mapping does not know leaves the setting alone. A
  // pseudo-terminal keeps 8 bits without parity whatever it is asked, so parity and data bits
  // are seen in the driver's record, the stop bits on the line too.
  struct Format {
    char parity;
    uint8_t dataBits, stopBits;
    uint8_t dcbParity, dcbByteSize, dcbStopBits;
    bool cstopb;
  };
  const Format formats[] = {
      {'e', 7, 2, 2, 7, 2, true},
      {'M', 5, 3, 2, 7, 2, true},  // none of these known: all unchanged
      {'S', 6, 0, 2, 7, 2, true},
      {'o', 8, 1, 1, 8, 0, false},
      {'N', 8, 1, 0, 8, 0, false},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.parity);
    port->SetLine(4800, f.parity, f.dataBits, f.stopBits);
    platform::DCB dcb{};
    ASSERT_EQ(platform::GetCommState(Access::DeviceId(*port), &dcb), 0);
    EXPECT_EQ(dcb.Parity, f.dcbParity);
    EXPECT_EQ(dcb.ByteSize, f.dcbByteSize);
    EXPECT_EQ(dcb.StopBits, f.dcbStopBits);
    t = pty_.Termios();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B4800));
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, f.cstopb);
  }
  delete port;
}

TEST_F(CommPortPty, UnreadInputDoesNotKeepWakingTheIdleWait) {
  TCommPort* port = TCommPort::OpenNamed(pty_.path);
  ASSERT_NE(port, nullptr);
  pty_.Send({0x18, 0x06});
  ASSERT_TRUE(WaitForInput(*port, 2));
  // A pause with the bytes left unread (a run's settle time while the unit talks): the wait
  // sleeps to its deadline instead of returning at once on every pass.
  int passes = 0;
  uint32_t deadline = platform::GetTickCount() + 100;
  while (static_cast<int32_t>(deadline - platform::GetTickCount()) > 0) {
    port->DSR();
    platform::IdleUntilMs(deadline);
    ++passes;
  }
  EXPECT_LT(passes, 10);
  // Once they are taken, new input wakes the wait again.
  uint8_t b = 0;
  ASSERT_TRUE(port->ReadByte(b));
  ASSERT_TRUE(port->ReadByte(b));
  EXPECT_FALSE(port->DataReady());
  pty_.Send({0x42});
  uint32_t start = platform::GetTickCount();
  while (!port->DataReady() && platform::GetTickCount() - start < 2000)
    platform::IdleUntilMs(start + 2000);
  EXPECT_LT(platform::GetTickCount() - start, 1000u) << "the byte did not wake the wait";
  delete port;
}

TEST_F(CommPortPty, HungUpLineReadsNothingAndWritesDoNotHang) {
  TCommPort* port = TCommPort::OpenNamed(pty_.path);
  ASSERT_NE(port, nullptr);
  close(pty_.master);
  pty_.master = -1;
  platform::IdleUntilMs(platform::GetTickCount() + 50);  // lets the wait see the hang-up
  uint8_t out = 0;
  EXPECT_FALSE(port->DataReady());
  EXPECT_FALSE(port->ReadByte(out));
  uint32_t start = platform::GetTickCount();
  port->WriteByte(0x90);
  port->WriteText("kdrm");
  EXPECT_LT(platform::GetTickCount() - start, 1000u);
  delete port;
}

TEST_F(CommPortPty, ClosePortsAtExitClosesWhatIsStillOpen) {
  Pty second;
  ASSERT_GE(second.master, 0);
  TCommPort* a = TCommPort::OpenNamed(pty_.path);
  TCommPort* b = TCommPort::OpenNamed(second.path);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(OpenPortCount(), 2);
  delete a;  // closed by hand: out of the list, not closed again at exit
  EXPECT_EQ(OpenPortCount(), 1);
  CommPort = b;

  platform::ScopedHaltHandler haltHandler([](int code) { throw HaltCalled{code}; });
  try {
    platform::Halt(2);
    FAIL() << "Halt returned";
  } catch (const HaltCalled& h) {
    EXPECT_EQ(h.code, 2);
  }
  EXPECT_EQ(OpenPortCount(), 0);
  EXPECT_EQ(CommPort, nullptr);
  for (const std::string& path : {pty_.path, second.path}) {
    std::string error;
    EXPECT_NE(platform::OpenTtyLine(path, &error), nullptr) << "still locked: " << error;
  }
}

// The write rule, the transmit wait and the tick functions, on a fake line in virtual time.
class CommPortWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ClearExitChain();
    SerialUnitInit();
    port_ = TCommPort::Open(2);
    ASSERT_NE(port_, nullptr);
  }
  void TearDown() override {
    delete port_;
    platform::ClearExitChain();
  }
  platform::VirtualTime vt_;
  FakeLineState line_;
  platform::ScopedTimeSource timeSource_{&vt_};
  platform::ScopedLineOpener lines_{FakeLines({{"COM2:", &line_}})};
  TCommPort* port_ = nullptr;
};

TEST_F(CommPortWrites, RetriesARefusedWriteAndGivesUpAfterFiveWaits) {
  struct Case {
    const char* what;
    std::vector<int> plan;  // what each write call accepts
    int outputCount;        // what the queue holds meanwhile
    std::string text;
    int calls;
    std::string sent;
    uint64_t minUs, maxUs;  // virtual time the write took
  };
  const Case cases[] = {
      {"all at once", {}, 0, "kdrm", 1, "kdrm", 0, 0},
      {"queue full once, then taken", {0}, 0, "kdrm", 2, "kdrm", 0, 100000},
      {"partial: waits once, rest not sent", {2}, 1, "kdrm", 1, "kd", 2000000, 2100000},
      {"error: waits once, ends", {-1}, 1, "kdrm", 1, "", 2000000, 2100000},
      // The transmit queue holds 2048 bytes: with 2047 waiting only one more fits.
      {"queue nearly full: one taken, rest not sent", {}, 2047, "kdrm", 1, "k", 2000000,
       2100000},
      {"never accepted, queue stuck", {0, 0, 0, 0, 0, 0, 0}, 1, "kdrm", 5, "",
       5 * 2000000, 5 * 2100000},
      {"empty text writes nothing", {}, 0, "", 0, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    line_.acceptPlan = c.plan;
    line_.writeCalls = 0;
    line_.sent.clear();
    line_.outputCount = c.outputCount;
    uint64_t start = vt_.NowUs();
    port_->WriteText(c.text);
    uint64_t took = vt_.NowUs() - start;
    EXPECT_EQ(line_.writeCalls, c.calls);
    EXPECT_EQ(std::string(line_.sent.begin(), line_.sent.end()), c.sent);
    EXPECT_GE(took, c.minUs);
    EXPECT_LE(took, c.maxUs);
  }
}

// A peer that never takes a byte costs one give-up: the writes after it try once and do not
// wait, until a byte read from the line shows the peer alive; a write taken does the same.
TEST_F(CommPortWrites, AfterAWriteHasGivenUpLaterWritesGiveUpAtOnceUntilSomethingIsRead) {
  struct Step {
    const char* what;
    std::vector<int> plan;  // what each write call accepts
    bool readFirst;         // a byte from the unit is read before the write
    int calls;
    uint64_t minUs, maxUs;
  };
  const uint64_t kGiveUpUs = 5 * 2000000;
  const Step steps[] = {
      {"first refusal: five waits", {0, 0, 0, 0, 0}, false, 5, kGiveUpUs, kGiveUpUs + 500000},
      {"refused again: at once", {0}, false, 1, 0, 0},
      {"and again: at once", {0}, false, 1, 0, 0},
      {"a byte read: waits again", {0, 0, 0, 0, 0}, true, 5, kGiveUpUs, kGiveUpUs + 500000},
      {"taken when tried once", {1}, false, 1, 0, 0},
      {"refused after that: waits again", {0, 0, 0, 0, 0}, false, 5, kGiveUpUs,
       kGiveUpUs + 500000},
  };
  line_.outputCount = 1;  // the queue looks stuck
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.readFirst) {
      line_.input.push_back(0x06);
      uint8_t b = 0;
      ASSERT_TRUE(port_->ReadByte(b));
    }
    line_.acceptPlan = s.plan;
    line_.writeCalls = 0;
    uint64_t start = vt_.NowUs();
    port_->WriteByte(0x41);
    uint64_t took = vt_.NowUs() - start;
    EXPECT_EQ(line_.writeCalls, s.calls);
    EXPECT_GE(took, s.minUs);
    EXPECT_LE(took, s.maxUs);
  }
}

TEST_F(CommPortWrites, TransmitWaitEndsWhenTheQueueEmpties) {
  // A queue that drains after 300 ms: the wait ends then, not at its 2000 ms limit.
  struct Drain : platform::VirtualTime::Actor {
    FakeLineState* line;
    uint64_t at;
    uint64_t NextEventUs() override { return line->outputCount ? at : platform::kForever; }
    void RunUntil(uint64_t now) override {
      if (now >= at) line->outputCount = 0;
    }
  } drain;
  drain.line = &line_;
  drain.at = vt_.NowUs() + 300000;
  vt_.AddActor(&drain);
  line_.acceptPlan = {0};
  line_.outputCount = 100;
  port_->WriteByte(0xFF);
  vt_.RemoveActor(&drain);
  EXPECT_EQ(line_.writeCalls, 2);
  EXPECT_EQ(line_.sent, std::vector<uint8_t>{0xFF});
  EXPECT_GE(vt_.NowUs(), 300000u);
  EXPECT_LT(vt_.NowUs(), 400000u);
}

TEST_F(CommPortWrites, TickPassedAroundTheDeadlineAndTheWrap) {
  for (uint32_t offset : {0u, 0xFFFFFFFFu - 500u}) {  // the second deadline lies past the wrap
    SCOPED_TRACE(offset);
    platform::ScopedCounterOffsets offsets(offset - static_cast<uint32_t>(vt_.NowUs() / 1000), 0);
    uint32_t deadline = TickDeadline(1000);
    vt_.Advance(999000);
    EXPECT_FALSE(TickPassed(deadline)) << "1 ms before";
    vt_.Advance(1000);
    EXPECT_TRUE(TickPassed(deadline)) << "at the deadline";
    vt_.Advance(5000000);
    EXPECT_TRUE(TickPassed(deadline)) << "after it";
  }
}

TEST_F(CommPortWrites, OpenSetsTheDriverUpAndCloseDiscardsBothQueues) {
  // Open: binary, the line's own settings kept (no SetLine yet), both queues' input purged.
  EXPECT_TRUE(line_.configured.size() == 1);
  EXPECT_EQ(line_.settings, platform::LineSettings{});
  EXPECT_EQ(line_.inputPurges, 1) << "FlushInput at the end of the open";
  // The driver's record as the open left it: short line-signal time-outs, binary without any
  // flow control and with neither DTR nor RTS disabled, no transmit delay; the rest the
  // driver's own.
  platform::DCB dcb{};
  ASSERT_EQ(platform::GetCommState(Access::DeviceId(*port_), &dcb), 0);
  EXPECT_EQ(uint16_t{dcb.RlsTimeout}, 1);
  EXPECT_EQ(uint16_t{dcb.CtsTimeout}, 1);
  EXPECT_EQ(uint16_t{dcb.DsrTimeout}, 1);
  EXPECT_EQ(uint16_t{dcb.Flags}, 0x0001);
  EXPECT_EQ(uint16_t{dcb.TxDelay}, 0);
  EXPECT_EQ(uint16_t{dcb.BaudRate}, 0xFF16);  // the line's 9600, as the driver holds it
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, 0);
  EXPECT_EQ(dcb.StopBits, 0);
  line_.modem = platform::kModemDsr | platform::kModemDcd;
  EXPECT_TRUE(port_->DSR());
  EXPECT_FALSE(port_->CTS());
  EXPECT_TRUE(port_->DCD());
  port_->SetDTR(false);
  port_->SetRTS(true);
  EXPECT_FALSE(line_.dtr);
  EXPECT_TRUE(line_.rts);
  delete port_;
  port_ = nullptr;
  EXPECT_EQ(line_.outputPurges, 1);
  EXPECT_EQ(line_.inputPurges, 2);
  EXPECT_TRUE(line_.closed);
  EXPECT_EQ(OpenPortCount(), 0);
}

}  // namespace
