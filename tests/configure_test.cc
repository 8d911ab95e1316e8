// The configuration on the bench: what each answer sends, in which order and framing, what
// the unit stores, where the port ends up; and the questions' keys one by one.
#include "device/configure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/run_state.h"
#include "testkit/bench.h"
#include "device/link.h"

namespace {

std::string Bytes(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}
// A command behind the remote escape.
std::string Escaped(uint8_t cmd) { return "\x5C" "kdrm" + Bytes({cmd}); }

bool AnyRowHas(const std::vector<std::string>& rows, const std::string& text) {
  for (const auto& r : rows)
    if (r.find(text) != std::string::npos) return true;
  return false;
}

// A unit in command mode, as the run leaves it before the jobs, and the wire from then on.
class Rig {
 public:
  void Enter(bool remote = false) {
    ASSERT_TRUE(bench.OpenPort(static_cast<uint16_t>(bench.unit.State().pcBaud)));
    bool entered = false;
    bench.Call([&] {
      if (remote) {
        SendByte(kRemoteEscapeByte);
        for (const char* p = kRemoteEscapeLetters; *p; ++p) SendByte(static_cast<uint8_t>(*p));
      } else {
        SendByte(cmdEnterCommands);
      }
      entered = WaitAck();
      RunState.RemotePacket = remote && entered;
    });
    ASSERT_TRUE(entered) << bench.WireText();
    RunState.DeviceVersion = 114;  // as the unit's "V1.14" gives it
    mark_ = bench.Wire().size();
  }

  void Configure(const std::string& keys) {
    bench.Keys(bench.NowUs(), keys);
    EXPECT_EQ(bench.Call(ConfigureUnit), -1);
  }

  std::string Since(bool fromPc) const {
    std::string s;
    for (size_t i = mark_; i < bench.Wire().size(); ++i)
      if (bench.Wire()[i].fromPc == fromPc) s.push_back(static_cast<char>(bench.Wire()[i].byte));
    return s;
  }
  std::string PcSince() const { return Since(true); }
  std::string UnitSince() const { return Since(false); }

  Bench bench;

 private:
  size_t mark_ = 0;
};

// The three queries that give the starting values: data source, data option, mode byte.
const std::string kQueries = Bytes({cmdQueryDataSource, cmdQueryDataOption, cmdQueryMode});
const char* const kDone = "Vantorel Defaults Set";
const char* const kError = "** Error Setting Vantorel Defaults **";

TEST(ConfigureUnit, EachAnswerSendsItsSettingsInOrder) {
  struct Case {
    const char* what;
    const char* keys;  // PC baud, data baud, parity, data option, mode
    std::string sent;  // after the queries
    const char* message = kDone;
    uint8_t dataSource = 0x0A;  // 9600,8N
    uint8_t dataOption = 0x00;
    int16_t version = 114;
    void (*fault)(sim::Faults&) = nullptr;
    uint8_t storedSource = 0x0A;
    uint32_t baudAfter = 9600;  // the unit's and the port's
  } cases[] = {
      {"Enter at every question", "\r\r\r\r\r", Bytes({0x0A, cmdConfirm})},
      {"data 300 with 8E", "\r3\r8e\r\r\r", Bytes({0x37, cmdConfirm}), kDone, 0x0A, 0, 114, nullptr,
       0x37},
      {"data 19200 with 7N", "\r1\r7\r\r\r", Bytes({0x00, cmdConfirm}), kDone, 0x0A, 0, 114,
       nullptr, 0x00},
      {"an unnamed format kept gives code 0", "\r\r\r\r\r", Bytes({0x08, cmdConfirm}), kDone,
       0x09, 0, 114, {}, 0x08},
      {"PC 57600 from 9600", "5\r\r\r\r\r",
       Bytes({0x0A, cmdConfirm, 0x4C, cmdConfirm, cmdWake, cmdWake}), kDone, 0x0A, 0, 114, nullptr,
       0x0A, 57600},
      {"Esc at the mode keeps it, sends the rest", "1\r\r\r\rf\x1b",
       Bytes({0x0A, cmdConfirm, 0x4B, cmdConfirm, cmdWake, cmdWake}), kDone, 0x0A, 0, 114, nullptr,
       0x0A, 19200},
      {"option 7-bit", "\r\r\r7\r\r", Bytes({0x0A, cmdConfirm, cmdOption7Bit})},
      {"option toggled back is not sent", "\r\r\r++\r\r", Bytes({0x0A, cmdConfirm})},
      {"opt23 with +", "\r\r\r+\r\r", Bytes({0x0A, cmdConfirm, cmdOption8Bit}), kDone, 0x0A, 0x23},
      {"opt23 with 7", "\r\r\r7\r\r", Bytes({0x0A, cmdConfirm, cmdOption7Bit}), kDone, 0x0A,
       0x23},
      {"version 114: + from Packet is Remote", "\r\r\r\r+\r",
       Bytes({0x0A, cmdConfirm, cmdModeRemotePacket, cmdQueryMode})},
      {"version 100: R and S do nothing", "\r\r\r\rrs\r", Bytes({0x0A, cmdConfirm}), kDone, 0x0A,
       0, 100},
      {"version 100: + from Packet is HW Flow", "\r\r\r\r+\r",
       Bytes({0x0A, cmdConfirm, cmdModeFlow, cmdQueryMode}), kDone, 0x0A, 0, 100},
      {"version 113: + from Packet is HW Flow", "\r\r\r\r+\r",
       Bytes({0x0A, cmdConfirm, cmdModeFlow, cmdQueryMode}), kDone, 0x0A, 0, 113},
      {"version 113: S is HW+SW Flow", "\r\r\r\rs\r",
       Bytes({0x0A, cmdConfirm, cmdModeFlow, cmdSoftwareFlow, cmdQueryMode}), kDone, 0x0A, 0,
       113},
      // A missing acknowledgement ends the sending there, with the error note.
      {"data source unacknowledged", "5\r\r\r\r\r", Bytes({0x0A}), kError, 0x0A, 0, 114,
       [](sim::Faults& f) { f.noAck = {0x0A}; }},
      {"data source unconfirmed", "5\r3\r\r\r\r", Bytes({0x32, cmdConfirm}), kError, 0x0A, 0,
       114, [](sim::Faults& f) { f.noDataSourceConfirm = true; }},
      {"option unacknowledged", "\r\r\r7\rs\r", Bytes({0x0A, cmdConfirm, cmdOption7Bit}), kError,
       0x0A, 0, 114, [](sim::Faults& f) { f.noAck = {cmdOption7Bit}; }},
      {"software flow unacknowledged", "1\r\r\r\rs\r",
       Bytes({0x0A, cmdConfirm, cmdModeFlow, cmdSoftwareFlow}), kError, 0x0A, 0, 114,
       [](sim::Faults& f) { f.noAck = {cmdSoftwareFlow}; }},
      {"PC baud unacknowledged", "5\r\r\r\r\r", Bytes({0x0A, cmdConfirm, 0x4C}), kError, 0x0A, 0,
       114, [](sim::Faults& f) { f.noAck = {0x4C}; }},
      {"PC baud unconfirmed", "5\r\r\r\r\r", Bytes({0x0A, cmdConfirm, 0x4C, cmdConfirm}), kError,
       0x0A, 0, 114, [](sim::Faults& f) { f.noPcBaudConfirm = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    sim::UnitState& unit = rig.bench.unit.State();
    unit.dataSource = c.dataSource;
    unit.dataOption = c.dataOption;
    if (c.fault) c.fault(rig.bench.unit.FaultSwitches());
    rig.Enter();
    RunState.DeviceVersion = c.version;
    rig.Configure(c.keys);
    EXPECT_EQ(rig.PcSince(), kQueries + c.sent) << rig.bench.WireText();
    EXPECT_TRUE(AnyRowHas(rig.bench.Rows(), c.message)) << rig.bench.Output();
    EXPECT_EQ(unit.dataSource, c.storedSource);
    EXPECT_EQ(unit.pcBaud, c.baudAfter);
    EXPECT_EQ(rig.bench.line.Settings(), (platform::LineSettings{c.baudAfter, 8, 'N', 1}));
    EXPECT_EQ(RunState.Baud, 9600);  // the run's baud stays as the command line gave it
  }
}

}  // namespace

namespace {

// Esc at any question but the mode: nothing sent, no message, no bottom border; the prompt's
// line is ended.
TEST(ConfigureUnit, EscBeforeTheModeQuestionSendsNothing) {
  for (const char* keys : {"\x1b", "5\x1b", "\r\x1b", "\r\r\x1b", "\r\r\r\x1b"}) {
    SCOPED_TRACE(keys);
    Rig rig;
    rig.Enter();
    rig.Configure(keys);
    EXPECT_EQ(rig.PcSince(), kQueries);
    EXPECT_FALSE(AnyRowHas(rig.bench.Rows(), "Vantorel Defaults"));
    EXPECT_FALSE(AnyRowHas(rig.bench.Rows(), "Error"));
    EXPECT_FALSE(AnyRowHas(rig.bench.Rows(), "\\---")) << rig.bench.Output();
    EXPECT_TRUE(rig.bench.Output().ends_with("\n"));  // the prompt's line was ended
  }
}

TEST(ConfigureUnit, ShowsTheStartingValuesAndTheQuestionsInTheBox) {
  Rig rig;
  rig.bench.unit.State().dataOption = 0x23;
  rig.bench.unit.State().modeByte = 0x08;  // HW+SW Flow
  rig.Enter();
  rig.Configure("\r\r\r\r\r");
  std::vector<std::string> rows = rig.bench.Rows();
  for (const char* text :
       {"/-Configure Vantorel-", "PC Baud : 9600", "Data Source : 9600,8N", "Data Option : opt23",
        "Default : HW+SW Flow mode", "PC (9600) = 9600 baud", "Data (9600) = 9600 baud",
        "Parity (8N) = 8N", "Data Option (opt23) = opt23", "Mode (HW+SW Flow) = HW+SW Flow",
        kDone})
    EXPECT_TRUE(AnyRowHas(rows, text)) << text << "\n" << rig.bench.Output();
}

TEST(ConfigureUnit, AFailedStartingQueryEndsTheJobSilently) {
  struct Case {
    const char* what;
    uint8_t unanswered;
    std::string sent;
    bool optionLine;
  } cases[] = {
      {"data source", cmdQueryDataSource, Bytes({cmdQueryDataSource}), false},
      {"mode byte", cmdQueryMode, kQueries, true},
      // Only the option's line and question go; the rest is asked and sent.
      {"data option", cmdQueryDataOption, kQueries + Bytes({0x0A, cmdConfirm}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.bench.unit.FaultSwitches().noAck = {c.unanswered};
    rig.Enter();
    rig.Configure("\r\r\r\r\r");
    EXPECT_EQ(rig.PcSince(), c.sent);
    EXPECT_EQ(AnyRowHas(rig.bench.Rows(), "Data Option"), c.optionLine);
    EXPECT_EQ(AnyRowHas(rig.bench.Rows(), kDone), c.unanswered == cmdQueryDataOption);
  }
}

// The port follows the unit to 57600 once the confirmation is acknowledged, lets 50 ms pass,
// wakes it twice and drains; the unit answers there afterwards.
TEST(ConfigureUnit, APcBaudChangeMovesThePortAfterTheConfirmation) {
  Rig rig;
  rig.Enter();
  rig.Configure("5\r\r\r\r\r");
  const auto& wire = rig.bench.Wire();
  size_t confirmAck = 0, firstWake = 0;
  for (size_t i = 1; i < wire.size(); ++i) {
    if (!wire[i].fromPc && wire[i - 1].fromPc && wire[i - 1].byte == cmdConfirm) confirmAck = i;
    if (wire[i].fromPc && wire[i].byte == cmdWake && !firstWake && confirmAck) firstWake = i;
  }
  ASSERT_TRUE(confirmAck && firstWake) << rig.bench.WireText();
  // 50 ms on the millisecond counter, whose first step may be short.
  EXPECT_GE(wire[firstWake].atUs - wire[confirmAck].atUs, 49'000u);
  EXPECT_TRUE(wire[firstWake].heard);  // sent at 57600, heard at 57600
  EXPECT_EQ(rig.bench.unit.State().pcBaud, 57600u);
  int16_t mode = -1;
  rig.bench.Call([&] { mode = QueryModeByte(); });
  EXPECT_EQ(mode, 0x10);
}

// Remote-packet mode: commands go behind the escape and are acknowledged twice, until a flow
// mode clears the flag; 0x5A after it goes bare. The data option is acknowledged twice like
// every escaped command, and the mode byte read after it is the unit's, not a stray ACK.
TEST(ConfigureUnit, RemoteToHwSwFlowDropsTheEscapeBetweenTheTwoModeCommands) {
  Rig rig;
  rig.bench.unit.State().modeByte = 0x18;  // Remote
  rig.Enter(/*remote=*/true);
  rig.Configure("\r\r\r7\rs\r");
  EXPECT_EQ(rig.PcSince(),
            Escaped(cmdQueryDataSource) + Escaped(cmdQueryDataOption) + Bytes({cmdQueryMode}) +
                Escaped(0x0A) + Bytes({cmdConfirm}) + Escaped(cmdOption7Bit) +
                Escaped(cmdModeFlow) + Bytes({cmdSoftwareFlow, cmdQueryMode}))
      << rig.bench.WireText();
  EXPECT_EQ(rig.UnitSince(), Bytes({ACK, ACK, 0x0A, ACK, ACK, 0x00, ACK, 0x18,  // the queries
                                    ACK, ACK, ACK,                              // data source
                                    ACK, ACK,                                   // data option
                                    ACK, ACK, ACK,                              // the modes
                                    ACK, 0x08}));
  EXPECT_FALSE(RunState.RemotePacket);
  EXPECT_EQ(RunState.ModeByte, 0x08);
  EXPECT_EQ(rig.bench.unit.State().dataOption, 0x10);
  EXPECT_TRUE(AnyRowHas(rig.bench.Rows(), kDone));
}

// Behind the escape each setting is the escape's ACK and then the command's own: a refusal
// is the error note, and what is read after an accepted option stays in step.
TEST(ConfigureUnit, BehindTheEscapeTheCommandsOwnAckIsRead) {
  struct Case {
    const char* what;
    const char* keys;  // PC baud, data baud, parity, data option, mode
    std::string sent;  // after the queries
    const char* message;
    void (*fault)(sim::Faults&) = nullptr;
    uint8_t optionAfter = 0x10;
    int16_t modeByteAfter = -1;  // RunState.ModeByte, -1: as the starting query left it
    bool remoteAfter = true;
  } cases[] = {
      {"7-bit refused", "\r\r\r7\rs\r",
       Escaped(0x0A) + Bytes({cmdConfirm}) + Escaped(cmdOption7Bit), kError,
       [](sim::Faults& f) { f.noAck = {cmdOption7Bit}; }, 0x00},
      {"8-bit refused", "\r\r\r8\r\r", Escaped(0x0A) + Bytes({cmdConfirm}) + Escaped(cmdOption8Bit),
       kError, [](sim::Faults& f) { f.noAck = {cmdOption8Bit}; }, 0x10},
      {"7-bit, then HW Flow", "\r\r\r7\rf\r",
       Escaped(0x0A) + Bytes({cmdConfirm}) + Escaped(cmdOption7Bit) + Escaped(cmdModeFlow) +
           Bytes({cmdQueryMode}),
       kDone, nullptr, 0x10, 0x00, false},
      {"8-bit, then the PC baud", "1\r\r\r8\r\r",
       Escaped(0x0A) + Bytes({cmdConfirm}) + Escaped(cmdOption8Bit) + Escaped(0x4B) +
           Bytes({cmdConfirm, cmdWake, cmdWake}),
       kDone, nullptr, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.bench.unit.State().modeByte = 0x18;  // Remote
    // The option asked for is the other one: 7-bit from 8-bit, 8-bit from 7-bit.
    rig.bench.unit.State().dataOption = std::string(c.keys).find('7') != std::string::npos ? 0 : 0x10;
    if (c.fault) c.fault(rig.bench.unit.FaultSwitches());
    rig.Enter(/*remote=*/true);
    rig.Configure(c.keys);
    EXPECT_EQ(rig.PcSince(), Escaped(cmdQueryDataSource) + Escaped(cmdQueryDataOption) +
                                 Bytes({cmdQueryMode}) + c.sent)
        << rig.bench.WireText();
    EXPECT_TRUE(AnyRowHas(rig.bench.Rows(), c.message)) << rig.bench.Output();
    EXPECT_EQ(rig.bench.unit.State().dataOption, c.optionAfter);
    EXPECT_EQ(RunState.ModeByte, c.modeByteAfter < 0 ? 0x18 : c.modeByteAfter);
    EXPECT_EQ(RunState.RemotePacket, c.remoteAfter);
    // Nothing is left unread on the line: the unit's next answer is read in step.
    int16_t mode = -1;
    rig.bench.Call([&] { mode = QueryModeByte(); });
    EXPECT_EQ(mode, rig.bench.unit.State().modeByte);
  }
}

TEST(ConfigureUnit, PacketToRemoteSendsThePcBaudBehindTheEscape) {
  Rig rig;
  rig.Enter();
  rig.Configure("1\r\r\r\rr\r");
  EXPECT_EQ(rig.PcSince(), kQueries + Bytes({0x0A, cmdConfirm, cmdModeRemotePacket, cmdQueryMode}) +
                               Escaped(0x4B) + Bytes({cmdConfirm, cmdWake, cmdWake}))
      << rig.bench.WireText();
  EXPECT_EQ(rig.UnitSince(), Bytes({ACK, 0x0A, ACK, 0x00, ACK, 0x10,  // the queries
                                    ACK, ACK,                         // data source
                                    ACK, ACK, 0x18,                   // Remote, mode byte
                                    ACK, ACK, ACK,                    // PC baud
                                    CAN, CAN}));                      // the wake bytes
  EXPECT_TRUE(RunState.RemotePacket);
  EXPECT_EQ(RunState.ModeByte, 0x18);
  EXPECT_EQ(rig.bench.unit.State().pcBaud, 19200u);
}

// The baud questions' keys, one table each; Enter ends, Esc gives -1.
TEST(SelectBauds, KeysMoveAlongTheTableWithoutWrapping) {
  struct Case {
    bool pc;
    int32_t start;
    const char* keys;
    int32_t result;
  } cases[] = {
      {true, 9600, "\r", 9600},      {true, 9600, "\x1b", -1},
      {true, 57600, "+\r", 57600},   {true, 300, "-\r", 300},  // no wrap at either end
      {true, 9600, "+\r", 19200},    {true, 9600, "\x1b[A\r", 19200},  // Up
      {true, 9600, "\x1b[5~\r", 19200},  // PgUp
      {true, 2400, "-\r", 1200},     {true, 2400, "\x1b[B\r", 1200},   // Down
      {true, 2400, "\x1b[6~\r", 1200},   // PgDn
      {true, 300, "5\r", 57600},     {true, 300, "\x1b[H\r", 57600},   // Home
      {true, 300, "1\r", 19200},     {true, 300, "9\r", 9600},
      {true, 300, "4\r", 4800},      {true, 300, "2\r", 2400},
      {true, 300, "6\r", 600},       {true, 9600, "3\r", 300},
      {true, 9600, "\x1b[F\r", 300},  // End
      {true, 9600, "3 \r", 9600},     // Space: back to the start
      {true, 9600, "x\r", 9600},      // a key without a meaning
      {true, 14400, "\r", 14400},     // a start off the table is kept by a bare Enter...
      {true, 14400, "x\r", 57600},    // ...and becomes the first entry at the first key
      {true, 14400, "3 \r", 57600},
      {false, 19200, "+\r", 19200},  {false, 300, "-\r", 300},
      {false, 9600, "5\r", 9600},     // no 57600 for the data
      {false, 300, "1\r", 19200},    {false, 300, "\x1b[H\r", 19200},
      {false, 1200, "9\r", 9600},    {false, 9600, "6\r", 600},
      {false, 9600, "\x1b[F\r", 300}, {false, 9600, "-\r", 4800},
      {false, 2400, "-\r", 1200},    {false, 57600, "\r", 57600},
      {false, 57600, "-\r", 9600},   {false, 9600, "\x1b", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pc ? "PC " : "data ") + std::to_string(c.start) + " " + c.keys);
    Bench bench;
    bench.Keys(0, c.keys);
    int32_t result = 0;
    bench.Call([&] { result = c.pc ? SelectPcBaud(c.start) : SelectDataBaud(c.start); });
    EXPECT_EQ(result, c.result);
  }
}

TEST(SelectParity, KeysPickFormatsAndKeepTheDataBits) {
  struct Case {
    const char* start;
    const char* keys;
    const char* result;
  } cases[] = {
      {"8E", "o\r", "8O"},  {"7N", "O\r", "7O"},  {"7E", "n\r", "7N"},  {"7E", "M\r", "7N"},
      {"8O", "e\r", "8E"},  {"8O", "N\r", "8N"},  {"7O", "e\r", "7E"},
      {"8N", "7\r", "7N"},  {"7E", "8\r", "8N"},  {"7N", "\x1b[F\r", "8E"},
      {"8E", "\x1b[H\r", "7N"},  {"7N", "+\r", "7N"},  {"8E", "-\r", "8E"},
      {"7E", "-\r", "8N"},  {"8N", "+\r", "7E"},  {"8O", "7 \r", "8O"},
      {"?1", "\r", "?1"},   {"?3", "x\r", "7N"},  {"?1", "o\r", "7O"},
      {"8N", "\x1b", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.keys);
    Bench bench;
    bench.Keys(0, c.keys);
    Text result = "unset";
    bench.Call([&] { result = SelectParity(c.start); });
    EXPECT_EQ(result, c.result);
  }
}

TEST(SelectDataOption, SevenEightAndTheToggle) {
  struct Case {
    int16_t start;
    const char* keys;
    int16_t result;
    const char* label;
  } cases[] = {
      {0, "\r", 0, "Data Option (8bit) = 8-bit (binary)"},
      {0x10, "\r", 0x10, "Data Option (7bit) = 7-bit ASCII only"},
      {0, "+\r", 0x10, "Data Option (8bit) = 7-bit ASCII only"},
      {0x10, "-\r", 0, "Data Option (7bit) = 8-bit (binary)"},
      {0x23, "\r", 0x23, "Data Option (opt23) = opt23"},
      {0x23, "+\r", 0, "Data Option (opt23) = 8-bit (binary)"},
      {0x23, "7\r", 0x10, "Data Option (opt23) = 7-bit ASCII only"},
      {0x10, "8x \r", 0, "Data Option (7bit) = 8-bit (binary)"},  // no Space key here
      {0, "\x1b", -1, "Data Option (8bit) = 8-bit (binary)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " " + c.keys);
    Bench bench;
    bench.Keys(0, c.keys);
    int16_t result = 0;
    bench.Call([&] { result = SelectDataOption(c.start); });
    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(AnyRowHas(bench.Rows(), c.label)) << bench.Output();
  }
}

TEST(SelectMode, StepsWithinWhatTheVersionAllows) {
  struct Case {
    int16_t version;
    int16_t start;
    const char* keys;
    int16_t result;
  } cases[] = {
      // Below 112: Packet and HW Flow only.
      {100, 0, "+\r", 2},  {100, 2, "+\r", 0},  {100, 0, "-\r", 2},  {100, 2, "-\r", 0},
      {100, 0, "r\r", 0},  {100, 0, "s\r", 0},  {100, 0, "f\r", 2},  {100, 2, "p\r", 0},
      {-7616, 0, "+\r", 2},  // a wrapped version number counts as old
      // 112 and 113: no Remote.
      {112, 0, "+\r", 2},  {113, 0, "+\r", 2},  {113, 2, "+\r", 3},  {113, 3, "+\r", 0},
      {113, 0, "-\r", 3},  {113, 2, "-\r", 0},  {113, 0, "s\r", 3},  {113, 0, "x\r", 3},
      {113, 3, "r\r", 3},  {113, 0, "h\r", 2},  {113, 0, "d\r", 2},
      // 114 on: all four, cycling.
      {114, 0, "+\r", 1},  {114, 3, "+\r", 0},  {114, 0, "-\r", 3},  {114, 0, "r\r", 1},
      {114, 0, "++-+\r", 2}, {114, 0, "+++\r", 3},
      // Space goes back to the start; Esc keeps the start.
      {114, 2, "++ \r", 2},  {114, 2, "p\x1b", 2},  {114, 1, "z\r", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.start) + " " + c.keys);
    Bench bench;
    RunState.DeviceVersion = c.version;
    bench.Keys(0, c.keys);
    int16_t result = -1;
    bench.Call([&] { result = SelectMode(c.start); });
    EXPECT_EQ(result, c.result);
  }
}

TEST(PcBaudCommand, OneByteForEachBaudOnItsLow16Bits) {
  struct Case {
    int32_t baud;
    uint8_t cmd;
  } cases[] = {
      {300, 0x45},   {600, 0x46},   {1200, 0x47},  {2400, 0x48},
      {4800, 0x49},  {9600, 0x4A},  {19200, 0x4B}, {57600, 0x4C},
      {14400, 0x4C},            // anything else is 57600's
      {65536 + 9600, 0x4A},     // only the low 16 bits count
      {-1, 0x4C},
  };
  for (const Case& c : cases) EXPECT_EQ(PcBaudCommand(c.baud), c.cmd) << c.baud;
}

}  // namespace
