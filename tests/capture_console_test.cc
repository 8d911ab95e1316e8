// The test console renders like a terminal, and ConsoleInit's exit procedure puts the
// console back on the way out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_io.h"
#include "testkit/capture_console.h"
#include "platform/exit_chain.h"
#include "testkit/console_testing.h"
#include "testkit/exit_chain_testing.h"

namespace {

using Rows = std::vector<std::string>;

// Each case draws on a fresh console and is checked in two ways: Rows() is the picture left once
// the cursor moves are applied, Output() the text and control sequences sent to get there.
// Different sequences can leave the same picture, so one check does not cover the other.
TEST(CaptureConsole, RendersLikeATerminal) {
  struct Case {
    const char* what;
    void (*draw)(platform::CaptureConsole&);
    Rows want;
    std::string output;
  };
  // Cursor moves come out relative to where the cursor stands: GotoXY(3, 1) on an empty screen is
  // a carriage return and two columns right, so Z lands in column 3 behind two blanks.
  const Case cases[] = {
      {"nothing", [](platform::CaptureConsole&) {}, {}, ""},
      {"one line", [](platform::CaptureConsole& c) { c.WriteText("ab"); c.LineEnd(); }, {"ab"}, "ab\r\n"},
      {"unended line", [](platform::CaptureConsole& c) { c.WriteText("ab"); }, {"ab"}, "ab"},
      {"empty lines count", [](platform::CaptureConsole& c) { c.LineEnd(); c.LineEnd(); }, {"", ""}, "\r\n\r\n"},
      {"CR overwrites from column 1",
       [](platform::CaptureConsole& c) { c.WriteText("abcd"); c.CarriageReturn(); c.WriteText("xy"); },
       {"xycd"}, "abcd\rxy"},
      {"GotoXY on the row",
       [](platform::CaptureConsole& c) { c.WriteText("abcd"); c.GotoXY(1, c.CursorRow()); c.WriteText("Z"); },
       {"Zbcd"}, "abcd\rZ"},
      {"GotoXY to a column", [](platform::CaptureConsole& c) { c.GotoXY(3, 1); c.WriteText("Z"); },
       {"  Z"}, "\r\x1b[2CZ"},
      {"GotoXY up a row",
       [](platform::CaptureConsole& c) { c.WriteText("one"); c.LineEnd(); c.WriteText("two"); c.GotoXY(1, 1); c.WriteText("O"); },
       {"One", "two"}, "one\r\ntwo\r\x1b[1AO"},
      {"trailing blanks cut", [](platform::CaptureConsole& c) { c.WriteText("a   "); c.LineEnd(); }, {"a"}, "a   \r\n"},
      {"bar and controls as glyphs", [](platform::CaptureConsole& c) { c.WriteText("\xDD\x1b\x01\x7F"); },
       {"▌←☺⌂"}, "▌←☺⌂"},
  };
  for (const Case& c : cases) {
    platform::CaptureConsole con;
    c.draw(con);
    EXPECT_EQ(con.Rows(), c.want) << c.what;
    EXPECT_EQ(con.Output(), c.output) << c.what;
  }
}

TEST(CaptureConsole, RawRowsKeepTheProgramsBytes) {
  platform::CaptureConsole con;
  con.WriteText("\xDD-\x1b");
  EXPECT_EQ(con.RawRows(), Rows{"\xDD-\x1b"});
  EXPECT_EQ(con.Rows(), Rows{"▌-←"});
}

// With no keys queued ReadKey gives 27, the Escape code, and the next event lies at kForever, so a
// wait has no key to wake for.
TEST(CaptureConsole, NoKeysMeansEndedInput) {
  platform::CaptureConsole con;
  EXPECT_FALSE(con.KeyPressed());
  EXPECT_TRUE(con.InputEnded());
  EXPECT_EQ(con.ReadKey(), 27);
  EXPECT_EQ(con.NextEventUs(), platform::kForever);
}

// Counts what the exit procedure does to the console.
class CountingConsole : public platform::CaptureConsole {
 public:
  // The overrides do not call the base class; the counts are what these calls leave behind.
  void Start() override { ++starts; }
  void Flush() override { ++flushes; }
  void Restore() override {
    ++restores;
    if (order) order->push_back("console");
  }
  int starts = 0, flushes = 0, restores = 0;
  std::vector<std::string>* order = nullptr;
};

// Thrown from the halt handler, it carries the exit code out of Halt to the test.
struct Halted {
  int code;
};

TEST(ConsoleInit, ExitProcedureFlushesAndRestores) {
  CountingConsole con;
  platform::ScopedConsole installed(&con);
  // Procedures left by an earlier test would also run at the Halt below, so the chain starts
  // empty.
  platform::ClearExitChain();
  std::vector<std::string> order;
  con.order = &order;
  platform::AddExitProc([&] { order.push_back("ports"); });
  ConsoleInit();
  EXPECT_EQ(con.starts, 1);
  platform::ScopedHaltHandler haltHandler([](int code) { throw Halted{code}; });
  // Registered after the ports' procedure, the console's runs before it.
  try {
    platform::Halt(2);
  } catch (const Halted& h) {
    EXPECT_EQ(h.code, 2);
  }
  EXPECT_EQ(con.restores, 1);
  EXPECT_GE(con.flushes, 1);
  EXPECT_EQ(order, (std::vector<std::string>{"console", "ports"}));
  // The procedure added above refers to the local order, so it must not stay registered after this
  // test.
  platform::ClearExitChain();
}

}  // namespace
