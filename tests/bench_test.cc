// The bench itself: the program's primitives reach the unit through TCommPort and the memory
// line under virtual time, halts and endless waits come back to the test, and each bench has
// its own directory and a fresh state.
#include "testkit/bench.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "state/run_state.h"
#include "device/link.h"
#include "platform/terminal/console_device.h"
#include "platform/exit_chain.h"
#include "platform/time/time_source.h"
#include "serial/comm_port.h"
#include "testkit/call32_testing.h"

namespace {

TEST(Bench, APrimitiveReachesTheUnitAndBack) {
  Bench bench;
  ASSERT_TRUE(bench.OpenPort(9600));
  EXPECT_EQ(bench.opened.size(), 1u);
  int16_t reply = -1;
  // Call returns -1 when the code inside comes back by itself and the halt's code when it halts,
  // so -1 here means that nothing halted.
  EXPECT_EQ(bench.Call([&] {
    SendByte(cmdWake);
    reply = ReadByteTimed(8);
  }),
            -1);
  EXPECT_EQ(reply, CAN);
  ASSERT_EQ(bench.Wire().size(), 2u) << bench.WireText();
  EXPECT_EQ(bench.PcBytes(), "\xFF");
  EXPECT_EQ(bench.UnitBytes(), "\x18");
  EXPECT_EQ(bench.Wire()[0].atUs, 1042u);  // ten bits at 9600 after the write
  // Ten bits at 9600 baud take 1041.67 us, seen as 1042. The answer lands one more byte time
  // later, 2 x 1042 = 2084, so the unit adds no delay of its own.
  EXPECT_EQ(bench.Wire()[1].atUs, 2084u);
  EXPECT_TRUE(bench.unit.Dtr());  // the port opens with DTR and RTS on
  bench.ClosePort();
  EXPECT_FALSE(bench.unit.Dtr());
  EXPECT_FALSE(bench.line.IsOpen());
}

TEST(Bench, AtAnotherBaudTheUnitHearsNothing) {
  Bench bench;
  ASSERT_TRUE(bench.OpenPort(19200));
  // Starts at 0 so that the -1 expected below can only come from the read running out of time.
  int16_t reply = 0;
  bench.Call([&] {
    SendByte(cmdWake);
    reply = ReadByteTimed(8);
  });
  EXPECT_EQ(reply, -1);
  ASSERT_EQ(bench.Wire().size(), 1u);
  // The byte still goes out on the wire and is recorded; only the unit's hearing of it fails.
  EXPECT_FALSE(bench.Wire()[0].heard);
  // The read waits in ticks, so the time passed is held to 8 ticks give or take one, not to an
  // exact figure.
  EXPECT_GE(bench.NowUs(), 7 * platform::kUsPerTick);
  EXPECT_LE(bench.NowUs(), 9 * platform::kUsPerTick);
}

TEST(Bench, TheSecondOpenOfTheLineFails) {
  Bench bench;
  ASSERT_TRUE(bench.OpenPort(9600));
  TCommPort* again = nullptr;
  // The port opened above is still held, and the refusal comes back as a null pointer.
  bench.Call([&] { again = TCommPort::Open(3); });
  EXPECT_EQ(again, nullptr);
}

TEST(Bench, AHaltUnwindsToTheBenchAfterTheExitChain) {
  Bench bench;
  bool ran = false;
  platform::AddExitProc([&] { ran = true; });
  EXPECT_EQ(bench.Call([] { platform::Halt(3); }), 3);
  EXPECT_TRUE(ran);
}

TEST(Bench, AnEndlessWaitFailsTheTestInsteadOfHanging) {
  // The macro passes only if the block raises exactly one non-fatal failure containing the words
  // given. No key is queued here and IdleWait takes no deadline, so nothing would end the wait.
  EXPECT_NONFATAL_FAILURE(
      {
        Bench bench;
        bench.Call([] { platform::IdleWait(); });
      },
      "waits for ever");
}

TEST(Bench, KeysArriveAtTheirVirtualTimes) {
  Bench bench;
  bench.Keys(2'000'000, "x");
  uint64_t seenAt = 0;
  bench.Call([&] {
    while (!platform::Console().KeyPressed()) platform::IdleUntilMs(platform::GetTickCount() + 100);
    // Taken before ReadKey, so it is the time at which the key was first seen. Counted from zero,
    // 2'000'000 us is 20 polling steps of 100 ms, which lets the check below be exact.
    seenAt = platform::Time().NowUs();
    EXPECT_EQ(platform::Console().ReadKey(), 'x');
  });
  EXPECT_EQ(seenAt, 2'000'000u);
}

TEST(Bench, EachBenchHasItsOwnDirectoryAndState) {
  std::string dir;
  {
    Bench bench;
    dir = bench.Dir();
    EXPECT_EQ(std::filesystem::current_path().string(), dir);
    std::ofstream("Download.raw") << "abc";
    EXPECT_EQ(bench.Files(), std::vector<std::string>{"Download.raw"});
    EXPECT_EQ(bench.FileText("Download.raw"), "abc");
    // The changed baud and the port opened next are left as they are when the scope ends: the next
    // bench must start without either.
    RunState.Baud = 1234;
    ASSERT_TRUE(bench.OpenPort(9600));
  }
  // The directory goes with its bench, even with Download.raw still in it.
  EXPECT_FALSE(std::filesystem::exists(dir));
  Bench next;
  EXPECT_NE(next.Dir(), dir);
  EXPECT_EQ(RunState.Baud, -1);
  EXPECT_EQ(CommPort, nullptr);
  EXPECT_EQ(OpenPortCount(), 0);
}

// The program's longest fixed wait, the DSR and CTS window of 180 ticks, costs no real time.
TEST(Bench, A180TickWaitTakesMillisecondsOfRealTime) {
  Bench bench;
  ASSERT_TRUE(bench.OpenPort(9600));
  // With no byte ever arriving, the read has to run through all of its 180 ticks.
  bench.unit.FaultSwitches().silent = true;
  auto start = std::chrono::steady_clock::now();
  int16_t reply = 0;
  bench.Call([&] { reply = ReadByteTimed(180); });
  double realMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(reply, -1);
  EXPECT_GE(platform::SystemTicks(), 180u);
  // The real time is only printed, not checked, so a slow machine cannot fail the test.
  std::printf("180 ticks (%.1f s of virtual time) took %.3f ms of real time\n",
              static_cast<double>(bench.NowUs()) / 1e6, realMs);
}

TEST(BenchRun, AWholeRunAgainstTheUnit) {
  Bench bench;
  EXPECT_EQ(bench.Run({"2", "9600", "?"}), 0);
  EXPECT_EQ(bench.opened, std::vector<std::string>{"COM2:"});
  EXPECT_TRUE(HasRow(bench.Rows(), "Commands are now disabled")) << bench.Output();
  EXPECT_EQ(bench.PcBytes().front(), '\xFF');
  // The unit's own state, checked next, confirms what the row on the screen says once this last
  // byte has gone out.
  EXPECT_EQ(bench.PcBytes().back(), '\x41');
  EXPECT_FALSE(bench.unit.InCommandMode());
  EXPECT_FALSE(bench.line.IsOpen());  // closed on the way out
}

// A silent unit costs the full wake-up on the program's clocks, and nothing on the wall clock.
TEST(BenchRun, ASilentUnitIsNotFoundAfterTheFullWakeUp) {
  Bench bench;
  bench.unit.FaultSwitches().silent = true;
  auto start = std::chrono::steady_clock::now();
  // A unit that is not found still ends the run with code 0; only the row shown tells the two
  // outcomes apart.
  EXPECT_EQ(bench.Run({"2", "9600", "?"}), 0);
  double realMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(HasRow(bench.Rows(), "** Vantorel not found on COM2:9600")) << bench.Output();
  // Less than 5.5 s would mean a wake-up cut short, more than 6.5 s one that went on too long.
  EXPECT_GE(bench.NowUs(), 5'500'000u);
  EXPECT_LE(bench.NowUs(), 6'500'000u);
  std::printf("silent run: %.2f s of virtual time in %.3f ms of real time\n", static_cast<double>(bench.NowUs()) / 1e6,
              realMs);
}

}  // namespace
