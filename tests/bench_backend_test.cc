// The bench's choice of back-end: the program's start-up makes it from what the platform
// presents, for a single step and for a whole run alike.
#include <gtest/gtest.h>

#include "testkit/bench.h"
#include "device/link.h"
#include "serial/comm_backend.h"
#include "serial/comm_port.h"
#include "serial/kernel32_declare.h"

namespace {

TEST(BenchBackEnd, EachChoiceServesTheLinkAndAWholeRun) {
  const bool saved = Bench::Win32Comm();
  for (bool win32 : {true, false}) {
    SCOPED_TRACE(win32 ? "kernel32" : "comm driver");
    Bench::UseWin32Comm(win32);
    {
      Bench bench;
      ASSERT_TRUE(bench.OpenPort(9600));
      EXPECT_EQ(&ActiveCommBackend(), win32 ? &kComm32Backend : &kComm16Backend);
      EXPECT_EQ(bench.Call([] {
        SendByte(0xFF);
        EXPECT_EQ(ReadByteTimed(8), CAN);
      }), -1);
      bench.ClosePort();
    }
    {
      Bench bench;
      EXPECT_EQ(bench.Run({"2", "9600", "#"}), 0);
      EXPECT_EQ(UseWin32Comm, win32);
      EXPECT_EQ(bench.opened.size(), 1u);
      EXPECT_FALSE(bench.UnitBytes().empty()) << "the unit never answered";
    }
  }
  Bench::UseWin32Comm(saved);
}

}  // namespace
