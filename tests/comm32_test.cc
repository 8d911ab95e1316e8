// TCommPort on its 32-bit back-end: the choice of back-end at start-up, and the port
// operations through kernel32, over a pseudo-terminal pair for the bytes and line settings and
// over a fake line for what a pseudo-terminal cannot show (modem lines, queued output).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_line.h"
#include "platform/exit_chain.h"
#include "platform/winapi/kernel32.h"
#include "platform/line/serial_line.h"
#include "platform/time/time_source.h"
#include "testkit/virtual_time.h"
#include "platform/winapi/win16_kernel.h"
#include "platform/winapi/module_table.h"
#include "serial/call32/call32.h"
#include "serial/comm_backend.h"
#include "serial/comm_port.h"
#include "serial/kernel32_declare.h"

#include "port_bytes.h"
#include "pty_pair.h"
#include "testkit/call32_testing.h"
#include "testkit/winapi_testing.h"
#include "testkit/line_testing.h"
#include "testkit/time_testing.h"
#include "testkit/exit_chain_testing.h"

namespace {

const char* const kFourteen[] = {
    "GetCommModemStatus", "CreateFileA",  "CloseHandle",      "ClearCommError",
    "BuildCommDCBA",      "EscapeCommFunction", "SetCommState", "GetCommState",
    "FlushFileBuffers",   "ReadFile",     "WriteFile",        "SetupComm",
    "SetCommTimeouts",    "PurgeComm",
};

// The start-up of a run: the bridge, the declarations, the serial unit.
void StartUp() {
  platform::ClearExitChain();
  Call32Init();
  DeclareWin32Functions();
  SerialUnitInit();
}

// Back to a plain platform: thunks present, nothing hidden or failing, the 16-bit default; the
// kernel32 the program will declare its functions from is the kit's watched one.
void PlainPlatform() {
  platform::SetGenericThunksPresent(true);
  platform::HideWin32Export("", "");
  platform::win32::InstallWatchedKernel32();
}

class Comm32Choice : public ::testing::Test {
 protected:
  void TearDown() override {
    PlainPlatform();
    Call32Release();
    UseWin32Comm = false;
    SetWin32CommBackend(nullptr);
    platform::ClearExitChain();
  }
};

TEST_F(Comm32Choice, AllFourteenDeclaredSelectsKernel32) {
  PlainPlatform();
  StartUp();
  EXPECT_TRUE(UseWin32Comm);
  EXPECT_EQ(&ActiveCommBackend(), &kComm32Backend);
  // Identifiers without gaps, in the table's order.
  const int32_t ids[] = {fnGetCommModemStatus, fnCreateFile,       fnCloseHandle,
                         fnClearCommError,     fnBuildCommDCB,     fnEscapeCommFunction,
                         fnSetCommState,       fnGetCommState,     fnFlushFileBuffers,
                         fnReadFile,           fnWriteFile,        fnSetupComm,
                         fnSetCommTimeouts,    fnPurgeComm};
  for (int32_t i = 0; i < 14; ++i) EXPECT_EQ(ids[i], i);
}

TEST_F(Comm32Choice, AnyOneMissingKeepsTheDriver) {
  for (const char* missing : kFourteen) {
    SCOPED_TRACE(missing);
    PlainPlatform();
    platform::HideWin32Export("kernel32", missing);
    StartUp();
    EXPECT_FALSE(UseWin32Comm);
    EXPECT_EQ(&ActiveCommBackend(), &kComm16Backend);
    // All fourteen were still declared: thirteen made it into the table.
    EXPECT_EQ(Call32Count(), 13);
  }
  PlainPlatform();
  platform::SetGenericThunksPresent(false);  // Windows 3.x
  StartUp();
  EXPECT_FALSE(UseWin32Comm);
  EXPECT_EQ(fnGetCommModemStatus, -3);
  EXPECT_EQ(fnCreateFile, -8);
  EXPECT_EQ(fnReadFile, -6);
  EXPECT_EQ(Call32Count(), 0);
}

class Comm32Pty : public Comm32Choice {
 protected:
  void SetUp() override {
    PlainPlatform();
    StartUp();
    ASSERT_TRUE(UseWin32Comm);
    ASSERT_GE(pty_.master, 0) << "no pseudo-terminal";
  }
  void TearDown() override {
    SerialUnitInit();  // closes whatever a test left open
    Comm32Choice::TearDown();
  }
  Pty pty_;
};

TEST_F(Comm32Pty, BytesBothWaysAndReadsNeverWait) {
  TCommPort* port = TCommPort::OpenNamed(pty_.path);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(platform::win32::OpenCommHandles(), 1);

  // Nothing received: false at once, the output byte untouched.
  uint8_t b = 0x5A;
  EXPECT_FALSE(port->DataReady());
  EXPECT_FALSE(port->ReadByte(b));
  EXPECT_EQ(b, 0x5A);

  ExpectEveryByteBothWays(*port, pty_);
  // Drained: the next read finds nothing and returns at once.
  EXPECT_FALSE(port->ReadByte(b));
  delete port;
  EXPECT_EQ(platform::win32::OpenCommHandles(), 0);
  EXPECT_EQ(OpenPortCount(), 0);
}

TEST_F(Comm32Pty, SetLineReadsBackThroughTheLine) {
  TCommPort* port = TCommPort::OpenNamed(pty_.path);
  ASSERT_NE(port, nullptr);
  struct Case {
    uint16_t baud;
    speed_t speed;
  };
  const Case cases[] = {
      {300, B300},   {600, B600},     {1200, B1200},   {2400, B2400},   {4800, B4800},
      {9600, B9600}, {19200, B19200},
      {38400, B38400}, {57600, B57600}, {1152, B115200},  // 1152 stands for 115200
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    port->SetLine(c.baud, 'N', 8, 1);
    EXPECT_EQ(pty_.Speed(), c.speed);
  }
  delete port;
}

TEST_F(Comm32Pty, OpenIsExclusiveAndMissingDevicesGiveNoObject) {
  TCommPort* port = TCommPort::OpenNamed(pty_.path);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(TCommPort::OpenNamed(pty_.path), nullptr) << "opened twice";
  EXPECT_EQ(TCommPort::OpenNamed("/dev/no-such-tty"), nullptr);
  EXPECT_EQ(OpenPortCount(), 1);
  delete port;
  port = TCommPort::OpenNamed(pty_.path);
  EXPECT_NE(port, nullptr) << "close did not release the device";
  delete port;
}

// What a pseudo-terminal cannot show: modem lines, queued output, the DCB's flags.
class Comm32Fake : public Comm32Choice {
 protected:
  void SetUp() override {
    PlainPlatform();
    StartUp();
    ASSERT_TRUE(UseWin32Comm);
    port_ = TCommPort::Open(3);
    ASSERT_NE(port_, nullptr);
  }
  void TearDown() override {
    delete port_;
    Comm32Choice::TearDown();
  }
  platform::VirtualTime vt_;
  FakeLineState line_;
  platform::ScopedTimeSource timeSource_{&vt_};
  platform::ScopedLineOpener lines_{FakeLines({{"COM3:", &line_}})};
  TCommPort* port_ = nullptr;
};

TEST_F(Comm32Fake, OpenRaisesDtrAndRtsAndCloseDiscardsBothQueues) {
  // Binary with parity checking, DTR and RTS enabled, no flow control; queues of 2048; reads
  // that return at once, writes without a time-out.
  platform::win32::CommFileSettings set;
  ASSERT_TRUE(platform::win32::CommFileSettingsOf("COM3:", &set));
  EXPECT_EQ(set.flags, 0x00001013u);
  EXPECT_EQ(set.inQueue, 2048u);
  EXPECT_EQ(set.outQueue, 2048u);
  EXPECT_EQ(set.timeouts.ReadIntervalTimeout, 0xFFFFFFFFu);
  EXPECT_EQ(set.timeouts.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(set.timeouts.ReadTotalTimeoutConstant, 0u);
  EXPECT_EQ(set.timeouts.WriteTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(set.timeouts.WriteTotalTimeoutConstant, 0u);
  EXPECT_TRUE(line_.dtr);
  EXPECT_TRUE(line_.rts);
  port_->SetDTR(false);
  port_->SetRTS(false);
  EXPECT_FALSE(line_.dtr);
  EXPECT_FALSE(line_.rts);
  port_->SetRTS(true);
  EXPECT_TRUE(line_.rts);
  int in = line_.inputPurges, out = line_.outputPurges;
  delete port_;
  port_ = nullptr;
  EXPECT_EQ(line_.inputPurges, in + 1);
  EXPECT_EQ(line_.outputPurges, out + 1);
  EXPECT_TRUE(line_.closed);

  // OpenWin32Port names the port "COM<p>:"; a port that is not there gives a negative handle.
  EXPECT_LT(OpenWin32Port(4), 0);
  int32_t h = OpenWin32Port(3);
  ASSERT_GE(h, 0);
  EXPECT_LT(OpenWin32Port(3), 0) << "opened twice";
  Call32Invoke(fnCloseHandle, {static_cast<uint32_t>(h)});
  EXPECT_EQ(platform::win32::OpenCommHandles(), 0);
}

// kernel32 keeps the handle it found last; once CloseHandle has freed the handle's line, every
// call on it fails as a call on a handle never opened does, and none reaches the freed line.
TEST_F(Comm32Fake, ACallAfterCloseHandleFailsAsOnAHandleNeverOpened) {
  delete port_;
  port_ = nullptr;
  int32_t h = OpenWin32Port(3);
  ASSERT_GE(h, 0);
  const uintptr_t handle = static_cast<uint32_t>(h);
  const uintptr_t neverOpened = handle + 0x100;
  uint32_t status = 0, errors = 0, got = 0;
  platform::win32::COMSTAT stat{};
  uint8_t buf[4];
  struct Call {
    const char* name;
    std::function<int32_t(uintptr_t)> make;
  };
  const Call calls[] = {
      {"GetCommModemStatus",
       [&](uintptr_t x) { return Call32Invoke(fnGetCommModemStatus, {x, Call32Ptr(&status)}); }},
      {"ClearCommError",
       [&](uintptr_t x) {
         return Call32Invoke(fnClearCommError, {x, Call32Ptr(&errors), Call32Ptr(&stat)});
       }},
      {"ReadFile",
       [&](uintptr_t x) {
         return Call32Invoke(fnReadFile, {x, Call32Ptr(buf), 4, Call32Ptr(&got), 0});
       }},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(c.make(handle), 0);  // the handle's line found, and kept
  }
  line_.input = {1, 2, 3};
  Call32Invoke(fnCloseHandle, {handle});
  ASSERT_TRUE(line_.closed);
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    platform::SetLastError32(0);
    EXPECT_EQ(c.make(neverOpened), 0);
    const uint32_t neverOpenedError = platform::LastError32();
    EXPECT_EQ(neverOpenedError, platform::win32::ERROR_INVALID_HANDLE);
    platform::SetLastError32(0);
    got = 0;
    EXPECT_EQ(c.make(handle), 0) << "a call on the closed handle succeeded";
    EXPECT_EQ(platform::LastError32(), neverOpenedError);
    EXPECT_EQ(got, 0u);
  }
  EXPECT_EQ(line_.input.size(), 3u) << "the freed line was read";
}

TEST_F(Comm32Fake, FlushInputAlsoDropsQueuedOutput) {
  line_.input = {1, 2, 3};
  line_.outputCount = 40;  // queued for sending, not yet sent
  uint8_t b = 0;
  ASSERT_TRUE(port_->ReadByte(b));  // the rest of the batch waits in the receive buffer
  int out = line_.outputPurges;
  port_->FlushInput();
  EXPECT_EQ(line_.outputPurges, out + 1);
  EXPECT_FALSE(port_->DataReady());
  EXPECT_FALSE(port_->ReadByte(b));
}

TEST_F(Comm32Fake, AFailingModemStatusReadsAsEveryInputInactive) {
  line_.modem = platform::kModemCts | platform::kModemDsr | platform::kModemDcd;
  EXPECT_TRUE(port_->DSR());
  EXPECT_TRUE(port_->CTS());
  EXPECT_TRUE(port_->DCD());
  {
    // The failing call fills its output with 0xFF.
    platform::win32::ScopedKernel32Failure failing("GetCommModemStatus");
    EXPECT_FALSE(port_->DSR());
    EXPECT_FALSE(port_->CTS());
    EXPECT_FALSE(port_->DCD());
  }
  line_.modem = platform::kModemDsr;
  EXPECT_TRUE(port_->DSR());
  EXPECT_FALSE(port_->CTS());
}

TEST_F(Comm32Fake, WritesThatFailAreRetriedAndGivenUp) {
  struct Case {
    const char* what;
    bool failing;           // WriteFile fails (and reports 0xFFFFFFFF written)
    std::vector<int> plan;  // what the line accepts, call by call
    int outputCount;
    std::string sent;
    int minWaits;  // transmit waits of 2000 ms at least
  };
  const Case cases[] = {
      {"all at once", false, {}, 0, "kdrm", 0},
      {"partial: not completed", false, {2}, 1, "kd", 1},
      {"never accepted: gives up", false, {0, 0, 0, 0, 0, 0}, 1, "", 5},
      {"WriteFile fails: gives up", true, {}, 1, "", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::win32::FailKernel32Call(c.failing ? "WriteFile" : "");
    line_.acceptPlan = c.plan;
    line_.writeCalls = 0;
    line_.sent.clear();
    line_.outputCount = c.outputCount;
    // Each case meets a peer that has just sent a byte: a write that gave up in the case
    // before would otherwise make this one give up at once.
    line_.input.push_back(0x06);
    uint8_t b = 0;
    ASSERT_TRUE(port_->ReadByte(b));
    uint64_t start = vt_.NowUs();
    port_->WriteText("kdrm");
    EXPECT_EQ(std::string(line_.sent.begin(), line_.sent.end()), c.sent);
    EXPECT_GE(vt_.NowUs() - start, static_cast<uint64_t>(c.minWaits) * uint64_t{2000000});
    EXPECT_LT(vt_.NowUs() - start, static_cast<uint64_t>(c.minWaits + 1) * uint64_t{2000000});
  }
}

TEST_F(Comm32Fake, SetLineMapsLikeTheDriverAndLeavesUnknownValues) {
  port_->SetLine(9600, 'N', 8, 1);
  struct Case {
    uint16_t baud;
    char parity;
    uint8_t data, stop;
    platform::LineSettings want;
  };
  const Case cases[] = {
      {1152, 'e', 7, 2, {115200, 7, 'E', 2}},
      {57600, 'O', 8, 1, {57600, 8, 'O', 1}},
      {2400, 'M', 5, 3, {2400, 8, 'O', 1}},  // M, 5 data bits, 3 stop bits: unchanged
      {4800, 'n', 6, 0, {4800, 8, 'N', 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    port_->SetLine(c.baud, c.parity, c.data, c.stop);
    EXPECT_EQ(line_.settings, c.want);
  }
}

}  // namespace
