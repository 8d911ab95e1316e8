// The run sequence on the bench: the handshake wait and its diagnosis, the way into command
// mode and the way back to the unit's default mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <string>
#include <vector>

#include "app/run_sequence.h"
#include "state/run_state.h"
#include "testkit/bench.h"
#include "device/commands.h"
#include "platform/terminal/console_device.h"
#include "platform/exit_chain.h"
#include "testkit/signals_testing.h"

namespace {

using namespace std::string_literals;

constexpr uint64_t kTick = platform::kUsPerTick;

// RunSequence alone, on a port opened as SetupRun opens it (COM2, 9600, DTR and RTS on).
void RunOnPort(Bench& bench) {
  ASSERT_TRUE(bench.OpenPort(9600));
  EXPECT_EQ(bench.Call(RunSequence), -1) << "the sequence halted";
}

bool Shows(const Bench& bench, const std::string& text) {
  for (const std::string& row : bench.Rows())
    if (row.find(text) != std::string::npos) return true;
  return false;
}

int RowOf(const Bench& bench, const std::string& text) {
  std::vector<std::string> rows = bench.Rows();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

uint64_t FirstPcByteUs(const Bench& bench) {
  for (const sim::WireEntry& e : bench.Wire())
    if (e.fromPc) return e.atUs;
  return 0;
}

// A box message line: the bar byte, the text centred in 70 columns, the bar byte.
std::string Message(const std::string& text) {
  size_t left = (70 - text.size()) / 2;
  return "\u258C" + std::string(left, ' ') + text + std::string(70 - left - text.size(), ' ') +
         "\u258C";
}

TEST(RunSequence, SettlesThenDropsRts) {
  Bench bench;
  RunOnPort(bench);
  // After the port has raised both lines, RTS goes down first, once the 250 ms have passed.
  const auto& control = bench.Control();
  auto raised = std::find_if(control.begin(), control.end(),
                             [](const sim::ControlEntry& c) { return c.dtr && c.rts; });
  ASSERT_NE(raised, control.end());
  auto drop = raised + 1;
  ASSERT_NE(drop, control.end());
  EXPECT_TRUE(drop->dtr);
  EXPECT_FALSE(drop->rts);
  EXPECT_GE(drop->atUs, 250000u);
  EXPECT_LT(drop->atUs, 251000u);
}

TEST(RunSequence, HandshakeWaitAndDiagnosis) {
  struct Case {
    const char* name;
    sim::ModemScript script;
    uint64_t keyAtUs;      // 0: no key
    bool waits;            // "become active" is shown
    bool settles;          // "settle" is shown
    double waitEndsLo, waitEndsHi;  // seconds: when the wait has ended
    std::vector<std::string> box;   // the rows of the diagnosis box; empty for none
  } cases[] = {
      {"active from the start", sim::ModemScript::kActive, 0, false, false, 0.25, 0.25, {}},
      {"never active", sim::ModemScript::kNever, 0, true, false, 10.15, 10.25,
       {Message("Info: DCD is inactive (Autobauding)"), Message("Both DSR and CTS are inactive"),
        Message("Is the Vantorel plugged in?")}},
      {"only DSR", sim::ModemScript::kDsrOnly, 0, true, false, 10.15, 10.25,
       {Message("Info: DCD is active"), Message("DSR and CTS should work together"),
        "|" + std::string(20, ' ') + "DSR is active" + std::string(37, ' ') + "|",
        "|" + std::string(20, ' ') + "CTS is INACTIVE" + std::string(35, ' ') + "|"}},
      {"only CTS", sim::ModemScript::kCtsOnly, 0, true, false, 10.15, 10.25,
       {Message("Info: DCD is inactive (Autobauding)"), Message("DSR and CTS should work together"),
        "|" + std::string(20, ' ') + "DSR is INACTIVE" + std::string(35, ' ') + "|",
        "|" + std::string(20, ' ') + "CTS is active" + std::string(37, ' ') + "|"}},
      // Active at 3 s, then 18 ticks to settle.
      {"active after 3 s", sim::ModemScript::kActiveAfter, 0, true, true, 3.98, 4.05, {}},
      {"a key ends the wait", sim::ModemScript::kNever, 2000000, true, false, 2.0, 2.0,
       {Message("Info: DCD is inactive (Autobauding)"), Message("Both DSR and CTS are inactive"),
        Message("Is the Vantorel plugged in?")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    bench.unit.Modem().script = c.script;
    bench.unit.Modem().afterUs = 3000000;
    if (c.keyAtUs) bench.Keys(c.keyAtUs, "x");
    RunOnPort(bench);

    const std::string& out = bench.Output();
    EXPECT_EQ(out.find("Waiting for DSR and CTS to become active...") != std::string::npos,
              c.waits);
    EXPECT_EQ(out.find("Waiting for DSR and CTS to settle...") != std::string::npos, c.settles);
    // The wake-up starts with a 4 to 5 tick drain after the wait.
    double firstByte = static_cast<double>(FirstPcByteUs(bench)) / 1e6;
    EXPECT_GE(firstByte, c.waitEndsLo + 4 * kTick / 1e6);
    EXPECT_LE(firstByte, c.waitEndsHi + 5 * kTick / 1e6 + 0.002);

    int top = RowOf(bench, "Problem (DSR+CTS should be active)");
    if (c.box.empty()) {
      EXPECT_EQ(top, -1);
    } else {
      ASSERT_GE(top, 0);
      std::vector<std::string> rows = bench.Rows();
      const size_t first = static_cast<size_t>(top);
      ASSERT_GT(rows.size(), first + c.box.size() + 1);
      for (size_t i = 0; i < c.box.size(); ++i) EXPECT_EQ(rows[first + 1 + i], c.box[i]);
      EXPECT_EQ(rows[first + 1 + c.box.size()][0], '\\');
    }
    // The wait's row is blanked; the unit is tried all the same.
    EXPECT_FALSE(Shows(bench, "Waiting for"));
    EXPECT_TRUE(Shows(bench, "Commands are now disabled"));
    if (c.keyAtUs) {
      EXPECT_TRUE(platform::Console().KeyPressed()) << "the key is left unread";
    }
  }
}

TEST(RunSequence, FlickeringLinesRestartTheWindowUntilAKey) {
  Bench bench;
  // On for 200 ms, off for 200 ms: never 18 ticks on, never 180 ticks off.
  bench.unit.Modem().script = sim::ModemScript::kFlicker;
  bench.unit.Modem().flickerPeriodUs = 200000;
  bench.Keys(20100000, "x");
  RunOnPort(bench);
  const std::string& out = bench.Output();
  EXPECT_NE(out.find("Waiting for DSR and CTS to settle..."), std::string::npos);
  EXPECT_NE(out.rfind("Waiting for DSR and CTS to become active..."),
            out.find("Waiting for DSR and CTS to become active..."));
  // Far beyond 180 ticks: only the key ended it.
  EXPECT_GE(FirstPcByteUs(bench), 20100000u);
  EXPECT_LE(FirstPcByteUs(bench), 20100000u + 6 * kTick);
}

TEST(RunSequence, NotFoundEndsTheRun) {
  Bench bench;
  bench.unit.FaultSwitches().silent = true;
  RunOnPort(bench);
  EXPECT_EQ(bench.Rows().back(), "** Vantorel not found on COM2:9600");
  EXPECT_EQ(bench.PcBytes().find('\x90'), std::string::npos) << "no command mode";
}

struct Ending {
  const char* name;
  int modeByte;  // the unit's mode byte
  std::set<uint8_t> noAck;
  std::string pcTail;       // the last bytes the PC sent
  std::string unitTail;     // the last bytes the unit sent
  const char* lastRow;
  bool remote;              // RunState.RemotePacket afterwards
  bool linesDropped;        // DTR and RTS down before the port closes
};

TEST(RunSequence, CommandModeAndTheWayBack) {
  const std::string esc = "\\kdrm";
  Ending cases[] = {
      {"packet default", 0x10, {}, "\x90\x50\x41", "\x06\x06\x10\x06",
       "Commands are now disabled", false, false},
      {"HW+SW flow default", 0x08, {}, "\x90\x50\x55", "\x06\x06\x08\x06",
       "Resuming flow mode.", false, true},
      {"HW flow default", 0x00, {}, "\x90\x50\x55", "\x06\x06\x00\x06"s,
       "Resuming flow mode.", false, true},
      // A mode byte that cannot be read counts as 0xFF: bit 4 set.
      {"mode byte unread, flow unit", 0x08, {cmdQueryMode}, "\x90\x50\x41", "\x06\x06",
       "Commands are now disabled", false, false},
      {"disable refused", 0x10, {cmdDisableCommands}, "\x90\x50\x41", "\x06\x06\x10",
       "**Error disabling commands", false, false},
      {"resume refused", 0x08, {cmdResumeFlow}, "\x90\x50\x55", "\x06\x06\x08",
       "**Error resuming flow mode", false, false},
      // Remote Packet default: 0x90 is ignored, the escape alone answered by one ACK; the mode
      // query goes bare, the closing command behind the escape with two ACKs. The "4" ends the
      // identification: nothing answers 0x90.
      {"remote packet", 0x18, {}, "\x90" + esc + "\x50" + esc + "\x41",
       "4\x06\x06\x18\x06\x06", "Commands are now disabled", true, false},
  };
  for (const Ending& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    bench.unit.State().modeByte = static_cast<uint8_t>(c.modeByte);
    bench.unit.FaultSwitches().noAck = c.noAck;
    RunOnPort(bench);
    std::string pc = bench.PcBytes(), unit = bench.UnitBytes();
    ASSERT_GE(pc.size(), c.pcTail.size());
    EXPECT_EQ(pc.substr(pc.size() - c.pcTail.size()), c.pcTail) << bench.WireText();
    ASSERT_GE(unit.size(), c.unitTail.size());
    EXPECT_EQ(unit.substr(unit.size() - c.unitTail.size()), c.unitTail) << bench.WireText();
    EXPECT_EQ(bench.Rows().back(), c.lastRow);
    EXPECT_EQ(RunState.RemotePacket, c.remote);
    EXPECT_EQ(bench.unit.Dtr(), !c.linesDropped);
    EXPECT_EQ(bench.unit.Rts(), !c.linesDropped);
  }
}

TEST(RunSequence, NoAnswerToEitherWayIntoCommandModeEndsQuietly) {
  Bench bench;
  bench.unit.State().modeByte = 0x18;
  bench.unit.FaultSwitches().noAck = {kRemoteEscapeByte};
  RunOnPort(bench);
  std::string pc = bench.PcBytes();
  EXPECT_EQ(pc.substr(pc.size() - 6), "\x90\\kdrm") << "nothing after the escape";
  EXPECT_FALSE(RunState.RemotePacket);
  EXPECT_FALSE(Shows(bench, "Commands"));
  EXPECT_FALSE(Shows(bench, "**"));
}

TEST(RunSequence, TheInformationReportReadsTheModeByteForTheEnd) {
  Bench bench;
  bench.unit.State().modeByte = 0x08;
  RunState.ShowInfo = true;
  RunOnPort(bench);
  std::string pc = bench.PcBytes();
  // One mode-byte query, inside the report, and the flow mode resumed with it.
  EXPECT_EQ(std::count(pc.begin(), pc.end(), '\x50'), 1);
  EXPECT_EQ(pc.back(), '\x55');
  EXPECT_EQ(bench.Rows().back(), "Resuming flow mode.");
}

// With ? and C the report comes first, the configuration last, and the way back follows the
// default mode that the configuration has just stored.
TEST(RunSequence, TheConfigurationComesLastAndChoosesTheWayBack) {
  struct Case {
    const char* name;
    uint8_t modeByte;
    const char* keys;    // PC baud, data baud, parity, data option, mode
    std::string pcTail;  // the mode command, the mode query, the closing command
    const char* lastRow;
    bool linesDropped;
  } cases[] = {
      {"Packet to HW Flow", 0x10, "\r\r\r\rf\r", "NPU", "Resuming flow mode.", true},
      {"HW+SW Flow to Packet", 0x08, "\r\r\r\rp\r", "OPA", "Commands are now disabled", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    bench.unit.State().modeByte = c.modeByte;
    RunState.ShowInfo = true;
    RunState.Configure = true;
    bench.Keys(0, c.keys);
    RunOnPort(bench);
    int status = RowOf(bench, "/-Status-");
    int configure = RowOf(bench, "/-Configure Vantorel-");
    ASSERT_GE(status, 0) << bench.Output();
    EXPECT_GT(configure, status) << bench.Output();
    EXPECT_TRUE(Shows(bench, "Vantorel Defaults Set"));
    std::string pc = bench.PcBytes();
    ASSERT_GE(pc.size(), c.pcTail.size());
    EXPECT_EQ(pc.substr(pc.size() - c.pcTail.size()), c.pcTail) << bench.WireText();
    EXPECT_EQ(bench.Rows().back(), c.lastRow);
    EXPECT_EQ(bench.unit.Dtr(), !c.linesDropped);
  }
}

}  // namespace

namespace {

// Raises signals at set virtual times, as a user or another program would send them.
class SignalsAt : public platform::VirtualTime::Actor {
 public:
  explicit SignalsAt(std::vector<uint64_t> atUs) : at_(std::move(atUs)) {}
  uint64_t NextEventUs() override { return next_ < at_.size() ? at_[next_] : platform::kForever; }
  void RunUntil(uint64_t nowUs) override {
    while (next_ < at_.size() && nowUs >= at_[next_]) {
      ++next_;
      platform::RaiseSignalForTest(SIGTERM);
    }
  }

 private:
  std::vector<uint64_t> at_;
  size_t next_ = 0;
};

// The PC's bytes sent at or after a time.
std::string PcBytesFrom(const Bench& bench, uint64_t fromUs) {
  std::string out;
  for (const sim::WireEntry& e : bench.Wire())
    if (e.fromPc && e.atUs >= fromUs) out.push_back(static_cast<char>(e.byte));
  return out;
}

// A signal that halts a run after command mode was entered leaves the unit as the run's own
// end would: the block under way is drained, the closing command goes out (behind the escape
// in remote-packet mode), its ACK is awaited and its text shown; a flow unit is resumed with
// DTR and RTS dropped. Before command mode nothing is sent, and a second signal during the
// drain ends the run at once.
TEST(RunSequence, ASignalHaltLeavesTheUnitAsTheRunsEndWould) {
  struct Case {
    const char* name;
    int modeByte;
    std::vector<uint64_t> signalsUs;
    std::string pcAfter;  // what the PC sends from the first signal on
    const char* shown;    // a row that shows it, or nullptr
    bool commandModeAfter;
  };
  const std::string esc = "\\kdrm";
  const Case cases[] = {
      {"packet, mid-download", 0x10, {4'000'000}, "\x41", "Commands are now disabled", false},
      // "Resuming flow mode." is shown after DTR and RTS have dropped.
      {"HW+SW flow, mid-download", 0x08, {4'000'000}, "\x55", "Resuming flow mode.", false},
      {"remote packet, mid-download", 0x18, {4'000'000}, esc + "\x41",
       "Commands are now disabled", false},
      // 0.1 s in, the run is still in its settle pause: the unit is left alone.
      {"before command mode", 0x10, {100'000}, "", nullptr, false},
      {"second signal in the drain", 0x10, {4'000'000, 4'100'000}, "", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    bench.unit.State().modeByte = static_cast<uint8_t>(c.modeByte);
    std::string data(30'000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
    bench.unit.State().data.assign(data.begin(), data.end());
    SignalsAt signals(c.signalsUs);
    bench.time.AddActor(&signals);
    EXPECT_EQ(bench.Run({"2", "9600", "G"}), 128 + SIGTERM);
    bench.time.RemoveActor(&signals);
    EXPECT_EQ(PcBytesFrom(bench, c.signalsUs.front()), c.pcAfter) << bench.WireText();
    if (c.shown) {
      EXPECT_TRUE(Shows(bench, c.shown)) << bench.Output();
    }
    EXPECT_FALSE(Shows(bench, "**Error")) << bench.Output();
    EXPECT_EQ(bench.unit.InCommandMode(), c.commandModeAfter);
    std::string file = bench.FileText("Download.raw");
    EXPECT_TRUE(file == data.substr(0, file.size()));
  }
}

}  // namespace

namespace {

// When the PC sent `byte` for the first time after `fromUs`; 0 when it never did.
uint64_t PcSentAt(const Bench& bench, uint8_t byte, uint64_t fromUs = 0) {
  for (const sim::WireEntry& e : bench.Wire())
    if (e.fromPc && e.byte == byte && e.atUs >= fromUs) return e.atUs;
  return 0;
}

// A flow-mode unit halted before the run has read its mode byte, or between a mode command and
// the query after it, is still resumed: the halt asks for the mode byte first and sends what it
// calls for, never the 0x41 that an unread byte stands for. Each case is run once to find when
// its command goes out, then again with a signal that long after it.
TEST(RunSequence, AHaltAsksForTheModeByteItHasNotRead) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int modeByte;
    uint8_t after;      // the command the signal follows
    uint64_t delayUs;   // how long after it
    std::string pcAfter = "\x50\x55";  // what the PC sends from the signal on
  };
  const Case cases[] = {
      // 100 bytes into a long serial-number reply.
      {"? HW flow", {"2", "9600", "?"}, 0x00, cmdQuerySerial, 100 * 1042},
      {"? HW+SW flow", {"2", "9600", "?"}, 0x08, cmdQuerySerial, 100 * 1042},
      {"# HW flow", {"2", "9600", "#"}, 0x00, cmdQueryFlashStatus, 300},
      {"# HW+SW flow", {"2", "9600", "#"}, 0x08, cmdQueryFlashStatus, 300},
      {"R HW flow", {"2", "9600", "R"}, 0x00, cmdResetStatus, 300},
      {"R HW+SW flow", {"2", "9600", "R"}, 0x08, cmdResetStatus, 300},
      // Packet to HW flow: the unit has taken the new mode, the run has not read it yet.
      {"C to HW flow, before its ACK", {"2", "9600", "C", "--set=mode=hwflow"}, 0x10,
       cmdModeFlow, 300},
      // The ACK has been read and the run's own query is on its way.
      {"C to HW flow, in its query", {"2", "9600", "C", "--set=mode=hwflow"}, 0x10,
       cmdModeFlow, 1500, "\x50\x50\x55"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t commandUs = 0;
    {
      Bench probe;
      probe.unit.State().modeByte = static_cast<uint8_t>(c.modeByte);
      probe.unit.State().serial = std::string(200, 'S');
      ASSERT_EQ(probe.Run(c.args), 0) << probe.Output();
      commandUs = PcSentAt(probe, c.after, 1);
      ASSERT_GT(commandUs, 0u) << probe.WireText();
    }
    Bench bench;
    bench.unit.State().modeByte = static_cast<uint8_t>(c.modeByte);
    bench.unit.State().serial = std::string(200, 'S');
    const uint64_t signalUs = commandUs + c.delayUs;
    SignalsAt signals({signalUs});
    bench.time.AddActor(&signals);
    EXPECT_EQ(bench.Run(c.args), 128 + SIGTERM) << bench.Output();
    bench.time.RemoveActor(&signals);
    EXPECT_EQ(PcBytesFrom(bench, signalUs), c.pcAfter) << bench.WireText();
    EXPECT_TRUE(Shows(bench, "Resuming flow mode.")) << bench.Output();
    EXPECT_FALSE(Shows(bench, "Commands are now disabled")) << bench.Output();
    EXPECT_FALSE(bench.unit.InCommandMode());
    EXPECT_FALSE(bench.unit.Dtr());
    EXPECT_FALSE(bench.unit.Rts());
  }
}

// The halt's drain waits out a whole block at the line's baud: at 1200 baud a block takes
// 2.2 s, and the closing command goes out only after it, into a quiet line.
TEST(RunSequence, AHaltAtASlowBaudWaitsOutTheBlockUnderWay) {
  for (uint32_t baud : {1200u, 300u}) {
    SCOPED_TRACE(baud);
    const std::vector<std::string> args = {"2", std::to_string(baud), "G"};
    std::string data(2000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
    uint64_t requestUs = 0;
    {
      Bench probe;
      probe.unit.State().pcBaud = baud;
      probe.unit.State().data.assign(data.begin(), data.end());
      ASSERT_EQ(probe.Run(args), 0) << probe.Output();
      requestUs = PcSentAt(probe, cmdNextBlock);  // the second block's request
      ASSERT_GT(requestUs, 0u) << probe.WireText();
    }
    Bench bench;
    bench.unit.State().pcBaud = baud;
    bench.unit.State().data.assign(data.begin(), data.end());
    const uint64_t signalUs = requestUs + 200'000;  // the block has most of its way to go
    SignalsAt signals({signalUs});
    bench.time.AddActor(&signals);
    EXPECT_EQ(bench.Run(args), 128 + SIGTERM);
    bench.time.RemoveActor(&signals);
    EXPECT_EQ(PcBytesFrom(bench, signalUs), "\x41") << bench.WireText();
    EXPECT_TRUE(Shows(bench, "Commands are now disabled")) << bench.Output();
    EXPECT_FALSE(bench.unit.InCommandMode());
  }
}

// A halt that the system gives less time than its closing step would take (a Windows console
// closed: the process ends about 5 s later) ends within that time, whatever it waits for; the
// rest of the exit procedures still run.
TEST(RunSequence, AHaltEndsWithinTheTimeItIsGiven) {
  constexpr int kSigHup = 1;  // what a console close counts as on every system
  struct LimitedSignal : platform::VirtualTime::Actor {
    uint64_t atUs;
    bool done = false;
    explicit LimitedSignal(uint64_t at) : atUs(at) {}
    uint64_t NextEventUs() override { return done ? platform::kForever : atUs; }
    void RunUntil(uint64_t nowUs) override {
      if (done || nowUs < atUs) return;
      done = true;
      platform::RaiseSignalForTest(kSigHup);
      platform::LimitHaltMs(500);
    }
  };
  uint64_t resetUs = 0;
  {
    Bench probe;
    ASSERT_EQ(probe.Run({"2", "9600", "R"}), 0);
    resetUs = PcSentAt(probe, cmdResetStatus);
  }
  Bench bench;
  // Neither the mode byte's query nor the closing command is answered: 0.9 s of waiting.
  bench.unit.FaultSwitches().noAck = {cmdQueryMode, cmdDisableCommands};
  LimitedSignal signal(resetUs + 300);
  bench.time.AddActor(&signal);
  EXPECT_EQ(bench.Run({"2", "9600", "R"}), 128 + kSigHup);
  bench.time.RemoveActor(&signal);
  EXPECT_LE(bench.NowUs() - signal.atUs, 500'000u + kTick);
  EXPECT_EQ(PcBytesFrom(bench, signal.atUs), "\x50\x41") << bench.WireText();
  EXPECT_FALSE(bench.line.IsOpen()) << "the port is closed on the way out";
}

}  // namespace
