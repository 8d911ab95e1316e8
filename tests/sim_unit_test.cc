// The simulated unit's engine: its exchanges, its faults, its line (baud, format, pacing) and
// its modem-line scripts, both on its own and joined to an in-memory line under virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/commands.h"
#include "testkit/memory_line.h"
#include "platform/time/time_source.h"
#include "testkit/virtual_time.h"
#include "unit.h"
#include "testkit/unit_line.h"
#include "testkit/wire_recorder.h"
#include "testkit/time_testing.h"

namespace {

using sim::LineFormat;
using sim::Unit;

// Talks to a unit directly: each byte arrives one byte time after the last; the answers are
// collected after a pause long enough for any reply.
struct Talk {
  Unit unit;
  // Initialised from unit, so it must stay declared after it. Talk remains an aggregate: Talk
  // t{Unit({}, faults)} sets unit alone, and this initialiser then attaches the recorder to the
  // member.
  sim::WireRecorder record{unit};
  uint64_t now = 0;

  // The byte time follows the caller's format, not the unit's, so a test can talk at a baud the
  // unit does not use. now carries over between calls and keeps all exchanges on one rising clock.
  std::string Say(const std::string& bytes, LineFormat format = {}) {
    for (char c : bytes) {
      now += Unit::ByteTimeUs(format.baud);
      unit.Receive(static_cast<uint8_t>(c), format, now);
    }
    // The longest answer in these cases, two ACKs and the 22-character identification, takes about
    // 25 ms at 9600 baud.
    now += 2'000'000;
    std::string out;
    for (const Unit::OutByte& b : unit.TakeOutput(now)) out.push_back(static_cast<char>(b.byte));
    return out;
  }
};

// Fault sets, built field by field (designated initialisers would leave the others unnamed).
sim::Faults Silent() {
  sim::Faults f;
  f.silent = true;
  return f;
}
// The key is the byte received, not the reply withheld: NoAck(0xFF) keeps back the wake byte's
// CAN, NoAck(0x84) the ACK of the attention bytes.
sim::Faults NoAck(uint8_t cmd) {
  sim::Faults f;
  f.noAck = {cmd};
  return f;
}
// The reply replaces the whole answer: Wrong(0x50, 0x99) yields the single byte 0x99, with neither
// ACK nor mode byte.
sim::Faults Wrong(uint8_t cmd, uint8_t reply) {
  sim::Faults f;
  f.wrongReply = {{cmd, reply}};
  return f;
}
sim::Faults NotKeldrim() {
  sim::Faults f;
  f.notKeldrim = true;
  return f;
}
// periodUs is how long kFlicker holds one state, so a full cycle takes twice that: 400,000 means
// on up to 399,999 and off from 400,000 to 799,999. afterUs is the moment kActiveAfter raises the
// lines.
sim::ModemLines Lines(sim::ModemScript script, uint64_t afterUs = 0, uint64_t periodUs = 500000,
                      bool dcd = true) {
  sim::ModemLines m;
  m.script = script;
  m.afterUs = afterUs;
  m.flickerPeriodUs = periodUs;
  m.dcd = dcd;
  return m;
}

const std::string kAck = "\x06";
const std::string kCan = "\x18";
const std::string kEscape = "\\kdrm";

// says and answers are paired by index and the loop counts only says, so a row needs as many
// answers as exchanges; "" stands for silence.
struct ExchangeCase {
  const char* what;
  uint8_t modeByte;
  std::vector<std::string> says;     // one exchange each
  std::vector<std::string> answers;  // the unit's answer to each
  bool commandModeAfter;
};

TEST(SimUnitEngine, CoreExchanges) {
  // A pause does not reset a partial sequence: two 0x84 and a third one 2 s later still earn the
  // ACK, while 0x01 in between starts the count afresh. In the escape a new backslash restarts the
  // match, so "\kd\kdrm" holds one whole escape and gets one ACK.
  const ExchangeCase cases[] = {
      {"wake", 0x10, {"\xFF"}, {kCan}, false},
      {"three attention bytes", 0x10, {"\x84\x84", "\x84"}, {"", kAck}, false},
      {"attention broken by another byte", 0x10, {"\x84\x84\x01\x84"}, {""}, false},
      {"identification", 0x10, {"\x80"}, {kAck + "KELDRIM Vantorel V1.14"}, false},
      {"command mode and mode byte", 0x10, {"\x90", "\x50"}, {kAck, kAck + "\x10"}, true},
      {"mode byte only in command mode", 0x10, {"\x50"}, {""}, false},
      {"0x41 leaves command mode", 0x10, {"\x90", "\x41", "\x50"}, {kAck, kAck, ""}, false},
      {"0x55 leaves command mode", 0x08, {"\x90", "\x55", "\x50"}, {kAck, kAck, ""}, false},
      {"wake in command mode", 0x10, {"\x90", "\xFF"}, {kAck, kCan}, true},
      {"unknown command gets no answer", 0x10, {"\x90", "\x7E"}, {kAck, ""}, true},
      {"packet unit does not know the escape", 0x10, {"\x90", kEscape + "\x50"},
       {kAck, kAck + "\x10"}, true},
      {"remote unit ignores 0x90", 0x18, {"\x90"}, {""}, false},
      {"remote unit opens on the escape", 0x18, {kEscape, "\x50"}, {kAck, kAck + "\x18"}, true},
      {"remote framing: escape then command", 0x18, {kEscape, kEscape + "\x80"},
       {kAck, kAck + kAck + "KELDRIM Vantorel V1.14"}, true},
      {"remote unit ignores a bare command", 0x18, {kEscape, "\x41", "\x50"},
       {kAck, "", kAck + "\x18"}, true},
      {"remote unit leaves on escaped 0x41", 0x18, {kEscape, kEscape + "\x41", "\x50"},
       {kAck, kAck + kAck, ""}, false},
      {"a broken escape is no escape", 0x18, {"\\kd\\kdrm"}, {kAck}, true},
      {"escape cut short, then the real one", 0x18, {"\\kdr", kEscape}, {"", kAck}, true},
  };
  for (const ExchangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    Talk t;
    // Has to be set before the first byte, because the mode byte decides what opens command mode:
    // 0x90 at 0x10, only the escape at 0x18.
    t.unit.State().modeByte = c.modeByte;
    for (size_t i = 0; i < c.says.size(); ++i) EXPECT_EQ(t.Say(c.says[i]), c.answers[i]) << i;
    EXPECT_EQ(t.unit.InCommandMode(), c.commandModeAfter);
  }
}

struct FaultCase {
  const char* what;
  sim::Faults faults;
  std::vector<std::string> says;
  std::vector<std::string> answers;
  bool commandModeAfter;
};

TEST(SimUnitEngine, Faults) {
  // The trailing 0x50 in some rows probes the state left behind. Silence after a refused 0x90
  // shows that command mode never opened; the mode byte after a refused 0x41 shows that it was
  // never left. A refusal thus withholds the effect along with the ACK.
  const FaultCase cases[] = {
      {"silent", Silent(), {"\xFF", "\x84\x84\x84", "\x80", "\x90"}, {"", "", "", ""},
       false},
      {"no CAN for the wake byte", NoAck(0xFF), {"\xFF"}, {""}, false},
      {"wrong byte for the wake byte", Wrong(0xFF, 0x15), {"\xFF"}, {"\x15"}, false},
      {"refused command mode", NoAck(0x90), {"\x90", "\x50"}, {"", ""}, false},
      {"wrong byte, no mode byte", Wrong(0x50, 0x99), {"\x90", "\x50"},
       {kAck, "\x99"}, true},
      {"identification refused", NoAck(0x80), {"\x80"}, {""}, false},
      {"not a KELDRIM unit", NotKeldrim(), {"\x80"}, {kAck + "keldrim Vantorel V1.14"},
       false},
      // The wake-up's second phase: an attention left unanswered is completed by 0xFF.
      {"attention unanswered, wake completes it", NoAck(0x84), {"\x84\x84\x84", "\xFF"},
       {"", kAck}, false},
      {"0x41 refused stays in command mode", NoAck(0x41), {"\x90", "\x41", "\x50"},
       {kAck, "", kAck + "\x10"}, true},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    Talk t{Unit({}, c.faults)};
    for (size_t i = 0; i < c.says.size(); ++i) EXPECT_EQ(t.Say(c.says[i]), c.answers[i]) << i;
    EXPECT_EQ(t.unit.InCommandMode(), c.commandModeAfter);
  }
}

TEST(SimUnitEngine, RemoteEscapeRefusedKeepsTheUnitOut) {
  // One key, kRemoteEscapeByte, stands for the entire five-byte escape.
  Talk t{Unit({}, NoAck(kRemoteEscapeByte))};
  t.unit.State().modeByte = 0x18;
  EXPECT_EQ(t.Say(kEscape), "");
  EXPECT_FALSE(t.unit.InCommandMode());
}

TEST(SimUnitLine, OnlyItsOwnBaudAndFormatAreHeard) {
  struct Case {
    LineFormat pc;
    bool heard;
  } cases[] = {
      {{9600, 8, 'N', 1}, true},   {{9600, 8, 'N', 2}, true},  // one stop bit is sampled
      {{19200, 8, 'N', 1}, false}, {{4800, 8, 'N', 1}, false},
      {{9600, 7, 'E', 1}, false},  {{9600, 8, 'O', 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pc.baud);
    Talk t;
    EXPECT_EQ(t.Say("\xFF", c.pc), c.heard ? kCan : "");
    // An unheard byte is still logged, with heard false, so the wire then holds one entry; a heard
    // one is followed by the CAN. The assertion also guards the indexing below.
    ASSERT_EQ(t.record.Wire().size(), c.heard ? 2u : 1u);
    EXPECT_TRUE(t.record.Wire()[0].fromPc);
    EXPECT_EQ(t.record.Wire()[0].heard, c.heard);
  }
}

TEST(SimUnitLine, AnswersAreStampedAtTheUnitsPace) {
  Talk t;
  t.unit.State().pcBaud = 2400;
  t.unit.FaultSwitches().replyDelayUs = 5000;
  // Fed directly instead of through Say, so that the arrival time is exactly 1000 and each stamp
  // can be computed.
  t.unit.Receive(0x80, {2400, 8, 'N', 1}, 1000);
  // One below kNeverUs drains the whole queue. A stamp marks the end of its byte: the first is due
  // at 1000 + 5000 + 4167 = 10,167, the second at 14,334.
  std::vector<Unit::OutByte> out = t.unit.TakeOutput(sim::kNeverUs - 1);
  ASSERT_EQ(out.size(), 1 + t.unit.State().identification.size());
  // 2400 baud: 4167 us a byte, the first one starting after the reply delay.
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].atUs, 1000 + 5000 + (i + 1) * 4167);
  EXPECT_EQ(out[0].format.baud, 2400u);
}

// The unit joined to a memory line under virtual time, as the bench runs it.
class SimUnitOnLine : public ::testing::Test {
 protected:
  void SetUp() override {
    vt_.AddActor(&join_);
    port_ = line_.Open();
  }
  // vt_ holds a pointer to join_ and, being declared earlier, outlives it, so the actor has to be
  // removed here.
  void TearDown() override {
    port_.reset();
    vt_.RemoveActor(&join_);
  }
  // Queues the bytes without any virtual time passing; they travel only once the test advances
  // vt_.
  void Write(const std::string& bytes) {
    port_->Write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
  }
  // Stops at the first Read that returns 0 or less, so it collects just what has arrived; an
  // answer still in flight needs an Advance first.
  std::string ReadAll() {
    std::string s;
    uint8_t buf[512];
    for (int n; (n = port_->Read(buf, sizeof buf)) > 0;) s.append(buf, buf + n);
    return s;
  }

  // The order matters: record_ and join_ are built from unit_ and line_, and timeSource_ comes
  // last so that it is destroyed while vt_ still exists.
  platform::VirtualTime vt_;
  Unit unit_;
  sim::WireRecorder record_{unit_};
  platform::MemoryLine line_;
  sim::UnitLine join_{unit_, line_};
  std::unique_ptr<platform::SerialLine> port_;
  platform::ScopedTimeSource timeSource_{&vt_};
};

TEST_F(SimUnitOnLine, A262ByteBlockAt9600TakesAbout273Ms) {
  unit_.State().identification = std::string(261, 'K');  // with its ACK: 262 bytes
  Write("\x80");
  vt_.Advance(1);
  EXPECT_EQ(port_->OutputCount(), 0);  // the byte is on the wire
  // By 200,001 us, (200,001 - 1042) / 1042 gives 190 whole bytes. The bounds below would catch a
  // block delivered all at once.
  vt_.Advance(200'000);
  int halfway = port_->InputCount();
  EXPECT_GT(halfway, 150);
  EXPECT_LT(halfway, 200);
  vt_.Advance(1'000'000);
  EXPECT_EQ(ReadAll().size(), 262u);

  const std::vector<sim::WireEntry>& log = record_.Wire();
  ASSERT_EQ(log.size(), 263u);
  EXPECT_TRUE(log.front().fromPc);
  EXPECT_EQ(log.front().atUs, 1042u);  // the command byte's own ten bits at 9600
  // Both stamps mark the end of a byte, so the difference spans exactly the 262 answer bytes: 262
  // * 1042 = 273,004 us.
  uint64_t blockUs = log.back().atUs - log.front().atUs;
  EXPECT_GE(blockUs, 272'000u);
  EXPECT_LE(blockUs, 274'000u);
  std::printf("262 bytes at 9600 baud: %.3f ms of virtual time\n", static_cast<double>(blockUs) / 1000.0);
}

TEST_F(SimUnitOnLine, PcBytesArePacedAtThePcBaud) {
  // Line and unit both need the new baud, or neither would hear the other.
  line_.Configure({1200, 8, 'N', 1});
  unit_.State().pcBaud = 1200;
  Write("\x84\x84\x84");
  // No time has passed, so all three bytes still count as waiting output.
  EXPECT_EQ(port_->OutputCount(), 3);
  // Ten bits at 1200 baud round up to 8334 us; the ACK ends after four byte times, at 33,336,
  // within this step.
  vt_.Advance(40'000);
  ASSERT_EQ(ReadAll(), kAck);
  const auto& log = record_.Wire();
  ASSERT_EQ(log.size(), 4u);
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(log[i].atUs, (i + 1) * 8334u);
  EXPECT_EQ(log[3].atUs, 4 * 8334u);
  EXPECT_FALSE(log[3].fromPc);
}

TEST_F(SimUnitOnLine, AnAnswerAtAnotherBaudThanThePortsIsLost) {
  // The wake byte ends at 1042 and the CAN would end at 2084, so the baud change at 1500 falls in
  // the middle of the CAN.
  Write("\xFF");
  vt_.Advance(1500);  // the wake byte has arrived; the CAN is on its way
  line_.Configure({19200, 8, 'N', 1});
  vt_.Advance(10'000);
  EXPECT_EQ(ReadAll(), "");
  EXPECT_EQ(join_.LostAtPc(), 1);
}

TEST_F(SimUnitOnLine, DtrAndRtsReachTheUnitAndCloseDropsThem) {
  vt_.Advance(100);
  port_->SetDTR(true);
  port_->SetRTS(true);
  EXPECT_TRUE(unit_.Dtr());
  EXPECT_TRUE(unit_.Rts());
  vt_.Advance(100);
  port_->SetRTS(false);
  EXPECT_FALSE(unit_.Rts());
  port_.reset();
  EXPECT_FALSE(unit_.Dtr());
  const auto& log = record_.Control();
  // DTR up, RTS up, RTS down, and one entry for the close; index 2 is therefore the RTS drop at
  // 200.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2].atUs, 200u);
  EXPECT_FALSE(log[2].rts);
  EXPECT_TRUE(line_.Open() != nullptr);  // closed, so it opens again
}

// SetUp already holds the port open.
TEST_F(SimUnitOnLine, OnlyOneHandleAtATime) { EXPECT_EQ(line_.Open(), nullptr); }

constexpr uint8_t kAll = platform::kModemCts | platform::kModemDsr | platform::kModemDcd;

struct ModemCase {
  const char* what;
  sim::ModemLines lines;
  std::vector<std::pair<uint64_t, uint8_t>> statusAt;  // virtual time, status
};

TEST(SimUnitModem, Scripts) {
  // Times sit on both sides of each change: a line is up at exactly 3,000,000, not one later. DSR
  // only still carries DCD, CTS only does not, and kFlicker starts in the active state.
  const ModemCase cases[] = {
      {"always", Lines(sim::ModemScript::kActive), {{0, kAll}, {50'000'000, kAll}}},
      {"never", Lines(sim::ModemScript::kNever), {{0, 0}, {50'000'000, 0}}},
      {"DSR only", Lines(sim::ModemScript::kDsrOnly),
       {{0, platform::kModemDsr | platform::kModemDcd}}},
      {"CTS only", Lines(sim::ModemScript::kCtsOnly), {{0, platform::kModemCts}}},
      {"no DCD", Lines(sim::ModemScript::kActive, 0, 1, false),
       {{0, platform::kModemCts | platform::kModemDsr}}},
      {"after 3 s", Lines(sim::ModemScript::kActiveAfter, 3'000'000),
       {{0, 0}, {2'999'999, 0}, {3'000'000, kAll}, {9'000'000, kAll}}},
      {"flicker", Lines(sim::ModemScript::kFlicker, 0, 400'000),
       {{0, kAll}, {399'999, kAll}, {400'000, 0}, {799'999, 0}, {800'000, kAll}}},
  };
  for (const ModemCase& c : cases) {
    SCOPED_TRACE(c.what);
    Unit unit({}, {}, c.lines);
    for (auto [at, status] : c.statusAt) EXPECT_EQ(unit.ModemStatusAt(at), status) << at;
  }
}

TEST(SimUnitModem, ChangesAreAnnounced) {
  Unit after({}, {}, Lines(sim::ModemScript::kActiveAfter, 3'000'000));
  // The answer is strictly later than the time asked about: at 3,000,000 itself the change is past
  // and none remains, and at 400,000 the flicker reports 800,000. A wait resumed at a change
  // therefore moves forward.
  EXPECT_EQ(after.NextModemChangeUs(0), 3'000'000u);
  EXPECT_EQ(after.NextModemChangeUs(3'000'000), sim::kNeverUs);
  Unit flicker({}, {}, Lines(sim::ModemScript::kFlicker, 0, 400'000));
  EXPECT_EQ(flicker.NextModemChangeUs(399'999), 400'000u);
  EXPECT_EQ(flicker.NextModemChangeUs(400'000), 800'000u);
  EXPECT_EQ(Unit().NextModemChangeUs(0), sim::kNeverUs);
}

TEST_F(SimUnitOnLine, AModemChangeIsAnEventForTheWait) {
  unit_.Modem() = Lines(sim::ModemScript::kActiveAfter, 3'000'000);
  // A wait with a far deadline stops when the lines change, so a poll sees the change at once.
  platform::IdleUntilMs(9000);
  // The deadline was in milliseconds, 9,000,000 us here, so stopping at 3,000,000 shows that the
  // change ended the wait.
  EXPECT_EQ(vt_.NowUs(), 3'000'000u);
  EXPECT_EQ(port_->ModemStatus(), kAll);
}

}  // namespace
