// The comm driver stand-in over a fake line: ids, the DCB applied to the line, COMSTAT, the
// event word and the modem status byte 35 bytes in.
#include "platform/winapi/win16_comm.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fake_line.h"
#include "testkit/line_testing.h"

namespace {

using namespace platform;

// Two fake lines stand behind the names COM1: and COM2:. The tests drive the driver calls from one
// side and set or read the fakes' fields directly from the other.
class Win16Comm : public ::testing::Test {
 protected:
  // Open devices are held outside the fixture, so one left open would make the next test's
  // OpenComm return IE_OPEN. Ids that are not open just return IE_BADID, ignored here. The fakes
  // still exist at this point, as members are destroyed after TearDown.
  void TearDown() override {
    for (int16_t id = 0; id < 8; ++id) CloseComm(id);
  }
  FakeLineState a_, b_;
  // Declared after the two states it points to, so it is destroyed before them.
  ScopedLineOpener lines_{FakeLines({{"COM1:", &a_}, {"COM2:", &b_}})};
};

TEST_F(Win16Comm, IdsForOpenDevicesOnly) {
  int16_t a = OpenComm("COM1:", 2048, 2048);
  int16_t b = OpenComm("COM2:", 2048, 2048);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(OpenComm("COM1:", 2048, 2048), IE_OPEN);
  EXPECT_EQ(OpenComm("COM3:", 2048, 2048), IE_HARDWARE);
  EXPECT_EQ(OpenComm("", 2048, 2048), IE_BADID);
  EXPECT_EQ(CloseComm(a), 0);
  EXPECT_TRUE(a_.closed);
  EXPECT_EQ(CloseComm(a), IE_BADID) << "closed once only";
  DCB dcb{};
  EXPECT_EQ(GetCommState(a, &dcb), IE_BADID);
  EXPECT_EQ(GetCommState(-1, &dcb), IE_BADID);
  EXPECT_EQ(GetCommState(99, &dcb), IE_BADID);
  uint8_t buf[4];
  EXPECT_LT(ReadComm(a, buf, 4), 0);
  EXPECT_LT(WriteComm(a, buf, 4), 0);
  EXPECT_EQ(SetCommEventMask(a, 0xFFFF), nullptr);
}

TEST_F(Win16Comm, SetCommStateAppliesTheDcbToTheLine) {
  int16_t id = OpenComm("COM1:", 2048, 2048);
  ASSERT_GE(id, 0);
  struct Case {
    uint16_t baudRate;
    uint8_t byteSize, parity, stopBits;
    LineSettings line;  // what the line is set to, from 9600 8N1
  };
  // BaudRate has 16 bits: 57600 fits as a plain number, while 115200 does not and needs its code,
  // 0xFF23. In the 7, 2, 2 row, parity 2 gives 'E' and stop bits 2 gives two; stop bits 0 means
  // one.
  const Case cases[] = {
      {0xFF11, 8, 0, 0, {300, 8, 'N', 1}},    {0xFF12, 8, 0, 0, {600, 8, 'N', 1}},
      {0xFF13, 8, 0, 0, {1200, 8, 'N', 1}},   {0xFF14, 8, 0, 0, {2400, 8, 'N', 1}},
      {0xFF15, 8, 0, 0, {4800, 8, 'N', 1}},   {0xFF16, 8, 0, 0, {9600, 8, 'N', 1}},
      {0xFF18, 8, 0, 0, {19200, 8, 'N', 1}},  {0xFF1B, 8, 0, 0, {38400, 8, 'N', 1}},
      {0xFF23, 8, 0, 0, {115200, 8, 'N', 1}}, {57600, 8, 0, 0, {57600, 8, 'N', 1}},
      {0xFF16, 7, 2, 2, {9600, 7, 'E', 2}},   {0xFF16, 8, 1, 0, {9600, 8, 'O', 1}},
      {0xFFF0, 8, 0, 0, {9600, 8, 'N', 1}},  // an index the driver does not know: baud kept
      {0xFF16, 9, 7, 1, {9600, 8, 'N', 1}},  // nonsense size, parity, 1.5 stop bits: kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baudRate);
    // Back to the defaults for each case, since the rows that expect a value to be kept compare
    // against these and not against the previous row's result.
    a_.settings = LineSettings{};
    DCB dcb{};
    // Fills in Id too, which SetCommState needs: it takes no id of its own and finds the device
    // through the DCB.
    ASSERT_EQ(GetCommState(id, &dcb), 0);
    EXPECT_EQ(dcb.Id, id);
    dcb.BaudRate = c.baudRate;
    dcb.ByteSize = c.byteSize;
    dcb.Parity = c.parity;
    dcb.StopBits = c.stopBits;
    ASSERT_EQ(SetCommState(&dcb), 0);
    EXPECT_EQ(a_.settings, c.line);
    DCB back{};
    GetCommState(id, &back);
    // Holds for refused values as well: 0xFFF0 reads back although the line stayed at 9600.
    EXPECT_EQ(std::memcmp(&back, &dcb, sizeof dcb), 0) << "the driver keeps the DCB as set";
  }
  DCB stray{};
  stray.Id = 7;
  EXPECT_EQ(SetCommState(&stray), IE_BADID);
}

TEST_F(Win16Comm, QueuesEventsAndModemStatus) {
  int16_t id = OpenComm("COM1:", 2048, 2048);
  ASSERT_GE(id, 0);
  uint8_t* events = SetCommEventMask(id, 0xFFFF);
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(events[kModemStatusOffset], 0);
  GetCommEventMask(id, 0xFFFF);  // the empty transmit queue of the open, cleared

  a_.input = {1, 2, 3};
  a_.outputCount = 5;
  a_.modem = kModemCts | kModemDsr;
  COMSTAT stat{};
  EXPECT_EQ(GetCommError(id, &stat), 0);
  EXPECT_EQ(uint16_t{stat.cbInQue}, 3);  // copies: the record is packed
  EXPECT_EQ(uint16_t{stat.cbOutQue}, 5);
  EXPECT_EQ(events[kModemStatusOffset], kModemCts | kModemDsr) << "refreshed by GetCommError";

  uint16_t ev = GetCommEventMask(id, 0xFFFF);
  EXPECT_EQ(ev & (EV_RXCHAR | EV_CTS | EV_DSR), EV_RXCHAR | EV_CTS | EV_DSR);
  EXPECT_EQ(ev & (EV_TXEMPTY | EV_RLSD), 0);
  a_.input.clear();
  a_.outputCount = 0;
  a_.modem = kModemCts | kModemDsr | kModemDcd;
  // Output fell from 5 to 0, giving EV_TXEMPTY, and only DCD is new among the modem lines, giving
  // EV_RLSD; CTS and DSR did not change, so they are not reported again.
  ev = GetCommEventMask(id, 0xFFFF);
  EXPECT_EQ(ev, EV_TXEMPTY | EV_RLSD) << "read and cleared: only what is new";
  EXPECT_EQ(events[kModemStatusOffset], kModemCts | kModemDsr | kModemDcd);

  // The transmit queue holds outQueue bytes: a full one takes nothing.
  a_.outputCount = 2046;
  const uint8_t text[4] = {'k', 'd', 'r', 'm'};
  // 2048 less the 2046 waiting leaves room for 2 of the 4 bytes.
  EXPECT_EQ(WriteComm(id, text, 4), 2);
  a_.outputCount = 2048;
  EXPECT_EQ(WriteComm(id, text, 4), 0);

  EXPECT_EQ(EscapeCommFunction(id, SETDTR), 0);
  EXPECT_EQ(EscapeCommFunction(id, SETRTS), 0);
  EXPECT_TRUE(a_.dtr && a_.rts);
  EscapeCommFunction(id, CLRDTR);
  EXPECT_FALSE(a_.dtr);
  EscapeCommFunction(id, CLRRTS);
  EXPECT_FALSE(a_.rts);
  // Queue 1 is the receive side, 0 the transmit side.
  EXPECT_EQ(FlushComm(id, 1), 0);
  EXPECT_EQ(FlushComm(id, 0), 0);
  EXPECT_EQ(a_.inputPurges, 1);
  EXPECT_EQ(a_.outputPurges, 1);
}

}  // namespace
