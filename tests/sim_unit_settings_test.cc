// The unit's settings commands on their own: what each answers and stores, the confirmation
// that must come next, and the PC-baud change after the confirmation's ACK has left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/commands.h"
#include "unit.h"

namespace {

using sim::LineFormat;
using sim::Unit;

std::string B(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Bytes to a unit already in command mode; the answers after a pause.
struct Talk {
  Unit unit;
  uint64_t now = 0;
  explicit Talk(sim::UnitState state) : unit(state) { Say(B({cmdEnterCommands})); }
  std::string Say(const std::string& bytes, uint32_t baud = 9600) {
    for (char c : bytes) {
      now += Unit::ByteTimeUs(baud);
      unit.Receive(static_cast<uint8_t>(c), LineFormat{baud, 8, 'N', 1}, now);
    }
    now += 2'000'000;
    std::string out;
    for (const Unit::OutByte& b : unit.TakeOutput(now)) out.push_back(static_cast<char>(b.byte));
    return out;
  }
};

TEST(SimUnitSettings, CommandsAnswerAndStore) {
  struct Case {
    const char* what;
    uint8_t modeByte;
    std::string says;
    std::string answers;
    uint8_t modeAfter;
    uint8_t sourceAfter;
    uint8_t optionAfter;
  } cases[] = {
      {"data source confirmed", 0x10, B({0x37, cmdConfirm}), B({ACK, ACK}), 0x10, 0xC0 | 0x37, 0},
      {"data source unconfirmed", 0x10, B({0x37}), B({ACK}), 0x10, 0xCA, 0},
      // The confirmation counts only right after its command.
      {"confirmation too late", 0x10, B({0x37, cmdQueryMode, cmdConfirm}), B({ACK, ACK, 0x10}),
       0x10, 0xCA, 0},
      {"confirmation alone", 0x10, B({cmdConfirm}), "", 0x10, 0xCA, 0},
      {"Packet", 0x09, B({cmdModePacket}), B({ACK}), 0x11, 0xCA, 0},
      {"Remote", 0x01, B({cmdModeRemotePacket}), B({ACK}), 0x19, 0xCA, 0},
      {"HW Flow", 0xD0, B({cmdModeFlow}), B({ACK}), 0xC0, 0xCA, 0},
      {"HW Flow behind the escape", 0xD8, std::string("\\kdrm") + B({cmdModeFlow}), B({ACK, ACK}),
       0xC0, 0xCA, 0},
      {"HW+SW Flow", 0x10, B({cmdModeFlow, cmdSoftwareFlow}), B({ACK, ACK}), 0x08, 0xCA, 0},
      {"software flow in a packet mode", 0x10, B({cmdSoftwareFlow}), B({ACK}), 0x10, 0xCA, 0},
      {"7-bit", 0x10, B({cmdOption7Bit}), B({ACK}), 0x10, 0xCA, 0x10},
      // Behind the escape: the escape's ACK, then the command's own.
      {"7-bit behind the escape", 0x18, std::string("\\kdrm") + B({cmdOption7Bit}),
       B({ACK, ACK}), 0x18, 0xCA, 0x10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::UnitState state;
    state.modeByte = c.modeByte;
    state.dataSource = 0xCA;  // 9600,8N with bits 7-6 set
    // A Remote Packet unit opens command mode only to the escape.
    Talk talk(state);
    if ((c.modeByte & 0x18) == 0x18) talk.Say("\\kdrm");
    EXPECT_EQ(talk.Say(c.says), c.answers);
    EXPECT_EQ(talk.unit.State().modeByte, c.modeAfter);
    EXPECT_EQ(talk.unit.State().dataSource, c.sourceAfter);
    EXPECT_EQ(talk.unit.State().dataOption, c.optionAfter);
  }
}

// Behind the remote escape every command gets the escape's ACK and then exactly the answer it
// gets bare from a unit in Packet mode, refused or not; none is answered by the escape alone.
TEST(SimUnitSettings, BehindTheEscapeEveryCommandGetsItsOwnAnswer) {
  const std::string escape = "\\kdrm";
  const uint8_t commands[] = {cmdQueryUsedBytes, cmdRepeatBlock,     cmdNextBlock,
                              cmdQueryDataSource, cmdQuerySerial,    cmdQueryFlashStatus,
                              cmdQueryDataOption, cmdIdentify,       cmdOption8Bit,
                              cmdOption7Bit,      cmdResetStatus,    cmdDeleteAll,
                              0x30,               0x4A,              cmdModePacket,
                              cmdModeFlow,        cmdModeRemotePacket, cmdSoftwareFlow,
                              cmdDisableCommands, cmdResumeFlow};
  for (bool refused : {false, true}) {
    for (uint8_t cmd : commands) {
      SCOPED_TRACE(testing::Message() << "command 0x" << std::hex << int(cmd)
                                      << (refused ? " refused" : ""));
      sim::UnitState packet;
      packet.modeByte = 0x10;
      packet.data = std::vector<uint8_t>(300, 0x41);
      sim::UnitState remote = packet;
      remote.modeByte = 0x18;
      Talk bare(packet);
      Talk escaped(remote);
      escaped.Say(escape);  // a Remote Packet unit opens command mode only to the escape
      if (refused) {
        bare.unit.FaultSwitches().noAck = {cmd};
        escaped.unit.FaultSwitches().noAck = {cmd};
      }
      std::string answer = bare.Say(B({cmd}));
      if (!refused) {
        EXPECT_FALSE(answer.empty());
      }
      EXPECT_EQ(escaped.Say(escape + B({cmd})), B({ACK}) + answer);
    }
  }
}

TEST(SimUnitSettings, ThePcBaudMovesOnceTheConfirmationsAckIsOut) {
  Talk talk(sim::UnitState{});
  EXPECT_EQ(talk.Say(B({0x4C})), B({ACK}));
  EXPECT_EQ(talk.unit.State().pcBaud, 9600u);  // not before the confirmation
  talk.now += Unit::ByteTimeUs(9600);
  talk.unit.Receive(cmdConfirm, LineFormat{9600, 8, 'N', 1}, talk.now);
  std::vector<Unit::OutByte> out = talk.unit.TakeOutput(talk.now + 1'000'000);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].byte, ACK);
  EXPECT_EQ(out[0].format.baud, 9600u);  // the ACK at the old baud
  EXPECT_EQ(talk.unit.State().pcBaud, 57600u);
  talk.now += 1'000'000;
  EXPECT_EQ(talk.Say(B({cmdQueryMode}), 57600), B({ACK, 0x10}));
  EXPECT_EQ(talk.Say(B({cmdQueryMode}), 9600), "");
}

TEST(SimUnitSettings, FaultsLeaveTheSettingUnstored) {
  struct Case {
    const char* what;
    void (*fault)(sim::Faults&);
    std::string says;
    std::string answers;
  } cases[] = {
      {"data source unacknowledged", [](sim::Faults& f) { f.noAck = {0x30}; },
       B({0x30, cmdConfirm}), ""},
      {"data source confirmation", [](sim::Faults& f) { f.noDataSourceConfirm = true; },
       B({0x30, cmdConfirm}), B({ACK})},
      {"PC baud confirmation", [](sim::Faults& f) { f.noPcBaudConfirm = true; },
       B({0x45, cmdConfirm}), B({ACK})},
      {"mode", [](sim::Faults& f) { f.noAck = {cmdModeFlow}; }, B({cmdModeFlow}), ""},
      {"option", [](sim::Faults& f) { f.noAck = {cmdOption7Bit}; }, B({cmdOption7Bit}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Talk talk(sim::UnitState{});
    c.fault(talk.unit.FaultSwitches());
    EXPECT_EQ(talk.Say(c.says), c.answers);
    const sim::UnitState& s = talk.unit.State();
    EXPECT_EQ(s.dataSource, 0x0A);
    EXPECT_EQ(s.pcBaud, 9600u);
    EXPECT_EQ(s.modeByte, 0x10);
    EXPECT_EQ(s.dataOption, 0x00);
  }
}

}  // namespace
