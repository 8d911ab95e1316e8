// The # action: the register shown in binary and hex with its verdict, or "Error".
#include <gtest/gtest.h>

#include <string>

#include "device/flash.h"
#include "job_bench.h"

namespace {

struct FlashCase {
  int fsr;  // -1: the unit stays silent
  const char* shown;
};

TEST(FlashStatus, RegisterAndVerdict) {
  const FlashCase cases[] = {
      {0xA0, "10100000b 0xA0 okay"},   {0x24, "00100100b 0x24 okay"},
      {0x9C, "10011100b 0x9C check"},  {0x00, "00000000b 0x00 check"},
      {0xFF, "11111111b 0xFF check"},  {0x38, "00111000b 0x38 check"},
      {-1, "Error"},
  };
  for (const FlashCase& c : cases) {
    SCOPED_TRACE(c.shown);
    Bench bench;
    if (c.fsr < 0)
      bench.unit.FaultSwitches().flashSilent = true;
    else
      bench.unit.State().flashStatus = static_cast<uint8_t>(c.fsr);
    EXPECT_EQ(RunJob(bench, ShowFlashStatus), -1);
    EXPECT_EQ(JobRows(bench), (std::vector<std::string>{TopRow("Flash Status"),
                                                         FieldRow("FSR : ", c.shown),
                                                         BottomRow()}));
    EXPECT_EQ(JobPcBytes(bench), "\x5D");
  }
}

// The register is awaited 8 ticks: a wait of 8 lasts at least 7 (384.5 ms) and at most 8
// (439.4 ms), whatever the phase of the tick counter.
TEST(FlashStatus, RegisterAwaitedEightTicks) {
  struct Case {
    uint64_t delayUs;  // how long the unit takes to start its answer
    const char* shown;
  };
  const Case cases[] = {
      {300'000, "00100000b 0x20 okay"},
      {380'000, "00100000b 0x20 okay"},
      {445'000, "Error"},
  };
  for (const Case& c : cases) {
    for (uint16_t phaseMs : {uint16_t{0}, uint16_t{18}, uint16_t{36}}) {  // where in a tick the wait starts
      SCOPED_TRACE(std::to_string(c.delayUs) + " us after " + std::to_string(phaseMs) + " ms");
      Bench bench;
      RunJob(bench, [&] {
        DelayMs(phaseMs);
        bench.unit.FaultSwitches().replyDelayUs = c.delayUs;
        ShowFlashStatus();
      });
      EXPECT_EQ(JobRows(bench)[1], FieldRow("FSR : ", c.shown));
    }
  }
}

// Behind the escape in remote-packet mode: the escape's ACK comes first and is not the
// register; without it the register is not trusted.
TEST(FlashStatus, RemotePacketFraming) {
  for (bool escapeAcked : {true, false}) {
    SCOPED_TRACE(escapeAcked);
    Bench bench;
    bench.unit.State().modeByte = 0x18;
    bench.unit.State().flashStatus = 0xA0;
    RunJob(bench, [&] {
      if (!escapeAcked) bench.unit.FaultSwitches().wrongReply = {{kRemoteEscapeByte, 0xA0}};
      ShowFlashStatus();
    });
    EXPECT_EQ(JobPcBytes(bench), "\\kdrm\x5D");
    EXPECT_EQ(JobRows(bench)[1], FieldRow("FSR : ", escapeAcked ? "10100000b 0xA0 okay" : "Error"));
  }
}

}  // namespace
