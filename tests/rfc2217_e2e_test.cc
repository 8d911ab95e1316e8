// The real vtset against vtsim served over RFC 2217, where the modem lines are real: the
// handshake wait, the diagnosis box and the flow-mode ending as a technician sees them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "e2e_program.h"
#include "rfc2217_peers.h"

namespace {


struct LinesCase {
  const char* name;
  std::vector<std::string> modem;  // vtsim's modem script
  std::vector<std::string> shown;
  std::vector<std::string> notShown;
};

void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

class Rfc2217Lines : public testing::TestWithParam<LinesCase> {};

TEST_P(Rfc2217Lines, WaitAndDiagnosis) {
  const LinesCase& c = GetParam();
  std::vector<std::string> args = {"--rfc2217", "0"};
  args.insert(args.end(), c.modem.begin(), c.modem.end());
  std::string name;
  auto vtsim =
      StartVtsim(args, &name, ChildOptions().StderrTo(rfc2217_peers::TempPath("vtsim-err")));
  ASSERT_EQ(name.rfind("rfc2217://127.0.0.1:", 0), 0u) << name;

  Child vtset({VtsetProgram(), name, "9600", "#"}, ChildOptions().WatchesRowsInProgress());
  ASSERT_EQ(vtset.WaitWithin(30000), 0) << vtset.Output();
  const std::string& out = vtset.Output();
  for (const std::string& text : c.shown) EXPECT_NE(out.find(text), std::string::npos) << text;
  for (const std::string& text : c.notShown) EXPECT_EQ(out.find(text), std::string::npos) << text;
  // Whatever the lines did, the unit was found and the run ended in the proper way.
  EXPECT_NE(out.find("Flash Status"), std::string::npos) << out;
  EXPECT_NE(out.find("Commands are now disabled"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Modem, Rfc2217Lines,
    testing::Values(
        LinesCase{"ActiveFromTheStart", {}, {}, {"Waiting for DSR", "Problem (DSR+CTS"}},
        LinesCase{
            "NeverActive",
            {"--modem", "never"},
            {"Waiting for DSR and CTS to become active...", "Problem (DSR+CTS should be active)",
             "Both DSR and CTS are inactive", "Is the Vantorel plugged in?"},
            {"to settle", "should work together"}},
        LinesCase{"OnlyDsr",
                  {"--modem", "dsr"},
                  {"Problem (DSR+CTS should be active)", "DSR and CTS should work together",
                   "DSR is active", "CTS is INACTIVE"},
                  {"Both DSR and CTS are inactive"}},
        LinesCase{
            "ActiveAfter3s",
            {"--modem", "after:3000"},
            {"Waiting for DSR and CTS to become active...", "Waiting for DSR and CTS to settle..."},
            {"Problem (DSR+CTS"}}),
    [](const testing::TestParamInfo<LinesCase>& param) { return param.param.name; });

// A flow-mode unit is sent back to its flow with 0x55; then DTR and RTS drop, and the unit
// sees both drop after that command.
TEST(Rfc2217E2e, FlowModeEndingDropsDtrAndRts) {
  std::string log = rfc2217_peers::TempPath("vtsim-log");
  std::string name;
  auto vtsim = StartVtsim({"--rfc2217", "0", "--mode", "0x08", "--log"}, &name,
                          ChildOptions().StderrTo(log));
  ASSERT_EQ(name.rfind("rfc2217://", 0), 0u) << name;

  Child vtset({VtsetProgram(), name, "9600", "#"}, ChildOptions().WatchesRowsInProgress());
  ASSERT_EQ(vtset.WaitWithin(30000), 0) << vtset.Output();
  EXPECT_NE(vtset.Output().find("Resuming flow mode."), std::string::npos) << vtset.Output();
  // vtset's last commands may still be on their way when it has exited: vtsim stops without
  // reading what is left, so the stop waits until the unit has seen both lines drop after the
  // 0x55 (or until a long time has shown that it never will).
  std::string wire;
  size_t resume = std::string::npos;
  for (int waited = 0; waited <= 20000; waited += 20) {
    wire = rfc2217_peers::ReadFile(log);
    resume = wire.find("PC->unit  55");
    if (resume != std::string::npos && wire.find("DTR off", resume) != std::string::npos &&
        wire.find("RTS off", resume) != std::string::npos)
      break;
    poll(nullptr, 0, 20);
  }
  vtsim->Stop();

  wire = rfc2217_peers::ReadFile(log);
  resume = wire.find("PC->unit  55");
  ASSERT_NE(resume, std::string::npos) << wire;
  EXPECT_NE(wire.find("DTR on"), std::string::npos) << wire;  // raised at open
  EXPECT_NE(wire.find("DTR off", resume), std::string::npos) << wire;
  EXPECT_NE(wire.find("RTS off", resume), std::string::npos) << wire;
  EXPECT_EQ(wire.find("DTR off"), wire.find("DTR off", resume)) << "DTR dropped early";
}

// The unit's port closes in the middle of a run: the jobs find a silent unit and say so,
// and the run still ends.
TEST(Rfc2217E2e, ServerGoneMidRunIsASilentUnit) {
  std::string name;
  auto vtsim = StartVtsim({"--rfc2217", "0", "--modem", "after:1500"}, &name);
  ASSERT_EQ(name.rfind("rfc2217://", 0), 0u) << name;
  Child vtset({VtsetProgram(), name, "9600", "?"}, ChildOptions().WatchesRowsInProgress());
  ASSERT_TRUE(vtset.WaitForWithin("Waiting for DSR and CTS to become active", 5000))
      << vtset.Output();
  vtsim->Stop();  // before the unit was ever woken
  EXPECT_EQ(vtset.WaitWithin(40000), 0) << vtset.Output();
  EXPECT_NE(vtset.Output().find("** Vantorel not found on "), std::string::npos) << vtset.Output();
}

}  // namespace
