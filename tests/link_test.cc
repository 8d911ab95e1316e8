// The link primitives on the bench, against bytes that arrive at chosen moments: what each
// returns, how long it waits, how many bytes it takes, and what goes out on the wire.
#include "device/link.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "state/run_state.h"
#include "testkit/bench.h"
#include "platform/time/time_source.h"
#include "serial/comm_port.h"
#include "testkit/time_testing.h"

namespace {

// Ticks and milliseconds in microseconds, the unit of the virtual clock, so that times in the
// table can be added up.
constexpr uint64_t kTick = platform::kUsPerTick;
constexpr uint64_t kMs = 1000;

struct Arrival {
  uint64_t afterUs;  // from the start of the call
  uint8_t byte;
};

// Puts bytes on the PC's side of the line at their moments, as the far end would.
class Feeder : public platform::VirtualTime::Actor {
 public:
  // Keeps a reference to the line, which must outlive the feeder. The arrivals have to be in
  // ascending order of time, because delivery stops at the first one not yet due.
  Feeder(platform::MemoryLine& line, std::vector<Arrival> arrivals)
      : line_(line), arrivals_(std::move(arrivals)) {}
  // Delivers the arrivals with offset 0 before it returns, so that to the call under test they are
  // bytes already waiting.
  void Start(uint64_t originUs) {
    origin_ = originUs;
    started_ = true;
    RunUntil(originUs);
  }
  uint64_t NextEventUs() override {
    // Before Start there is no event, so the time spent on opening the port cannot set off an
    // arrival.
    if (!started_ || next_ == arrivals_.size()) return platform::kForever;
    return origin_ + arrivals_[next_].afterUs;
  }
  void RunUntil(uint64_t nowUs) override {
    // One step of the clock can cover several arrivals, so everything due is delivered, in order.
    // An arrival due exactly now counts.
    while (started_ && next_ < arrivals_.size() && origin_ + arrivals_[next_].afterUs <= nowUs)
      line_.FarDeliver(arrivals_[next_++].byte);
  }

 private:
  platform::MemoryLine& line_;
  std::vector<Arrival> arrivals_;
  uint64_t origin_ = 0;
  size_t next_ = 0;
  bool started_ = false;
};

// The first byte comes at firstUs and each later one everyUs after the one before. Two bytes with
// 30 ticks for both arrive at ticks 30 and 60. With the defaults they are all there at the start.
std::vector<Arrival> Bytes(const std::string& bytes, uint64_t firstUs = 0, uint64_t everyUs = 0) {
  std::vector<Arrival> a;
  for (size_t i = 0; i < bytes.size(); ++i)
    a.push_back({firstUs + i * everyUs, static_cast<uint8_t>(bytes[i])});
  return a;
}

// The byte value is the low 8 bits of the index, so number 256 is 0x00 again. That makes each
// position within the first 255 recognisable when a long reply is cut.
std::vector<Arrival> Counting(size_t n, uint64_t everyUs) {
  std::vector<Arrival> a;
  for (size_t i = 0; i < n; ++i) a.push_back({i * everyUs, static_cast<uint8_t>(i)});
  return a;
}

std::string Num(int v) { return std::to_string(v); }
std::string Bool(bool b) { return b ? "true" : "false"; }

std::string CountingText(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// The calls run on the virtual clock, so the limits can be tight. A timeout of n ticks is allowed
// to last from n - 1 to n ticks, as the first tick is already partly over when the wait begins. A
// byte that arrives ends the wait at its own moment, so those cases have equal limits.
TEST(LinkPrimitives, ReadsWaitsAndWhatTheyTake) {
  struct Case {
    const char* what;
    std::vector<Arrival> arrivals;
    bool remote;
    std::function<std::string()> op;
    std::string want;
    uint64_t tookLoUs, tookHiUs;  // how long the call lasted
    // Shows how many reads a call made: of two ACKs, a plain WaitAck leaves one and a WaitAck in
    // remote-packet mode leaves none.
    int left;                     // bytes that had arrived and were still unread afterwards
    // Shifts the tick counter close to its wrap. 0xFFFFFFFC is four short of 2^32, so the counter
    // passes zero after four ticks, and a wait that compared absolute values would end wrongly.
    uint32_t tickOffset = 0;
    uint32_t msOffset = 0;
  };
  // In remote-packet mode the two reads each have their own timeout: with ACKs at ticks 30 and 60,
  // WaitAckLong succeeds although one span of 36 ticks would have run out. Replies end at a
  // silence, so 300 bytes a millisecond apart last 299 ms plus 4 to 5 ticks.
  const Case cases[] = {
      {"a byte already waiting comes at once", Bytes("A"), false,
       [] { return Num(ReadByteTimed(8)); }, "65", 0, 0, 0},
      {"0xFF is 255, not -1", Bytes("\xFF"), false, [] { return Num(ReadByteTimed(8)); }, "255", 0,
       0, 0},
      {"0x00 is a byte too", Bytes(std::string(1, '\0')), false,
       [] { return Num(ReadByteTimed(8)); }, "0", 0, 0, 0},
      {"nothing for 8 ticks", {}, false, [] { return Num(ReadByteTimed(8)); }, "-1", 7 * kTick,
       8 * kTick, 0},
      {"a byte after 3 ticks", Bytes("B", 3 * kTick + 7), false,
       [] { return Num(ReadByteTimed(8)); }, "66", 3 * kTick + 7, 3 * kTick + 7, 0},
      {"0 ticks never looks at the port", Bytes("A"), false, [] { return Num(ReadByteTimed(0)); },
       "-1", 0, 0, 1},
      {"negative ticks neither", Bytes("A"), false, [] { return Num(ReadByteTimed(-5)); }, "-1",
       0, 0, 1},
      {"a tick counter that wraps mid-wait", {}, false, [] { return Num(ReadByteTimed(8)); },
       "-1", 7 * kTick, 8 * kTick, 0, 0xFFFFFFFCu},
      // The acknowledgement waits.
      {"WaitAck reads once outside remote-packet mode", Bytes("\x06\x06"), false,
       [] { return Bool(WaitAck()); }, "true", 0, 0, 1},
      {"WaitAck reads twice inside it", Bytes("\x06\x06"), true, [] { return Bool(WaitAck()); },
       "true", 0, 0, 0},
      {"a wrong first byte ends WaitAck, one byte consumed", Bytes("X\x06"), true,
       [] { return Bool(WaitAck()); }, "false", 0, 0, 1},
      {"a wrong byte is consumed", Bytes("\x15"), false, [] { return Bool(WaitAck()); }, "false",
       0, 0, 0},
      {"only the escape's ACK: the second read runs out", Bytes("\x06"), true,
       [] { return Bool(WaitAck()); }, "false", 7 * kTick, 8 * kTick, 0},
      {"no first ACK: no second read", {}, true, [] { return Bool(WaitAck()); }, "false",
       7 * kTick, 8 * kTick, 0},
      {"WaitAckSingle reads once in remote-packet mode", Bytes("\x06\x06"), true,
       [] { return Bool(WaitAckSingle()); }, "true", 0, 0, 1},
      {"WaitAckLong waits 36 ticks", {}, false, [] { return Bool(WaitAckLong()); }, "false",
       35 * kTick, 36 * kTick, 0},
      {"WaitAckLong takes a late ACK", Bytes("\x06", 30 * kTick), false,
       [] { return Bool(WaitAckLong()); }, "true", 30 * kTick, 30 * kTick, 0},
      {"WaitAckLong in remote-packet mode, twice 36 ticks", Bytes("\x06\x06", 30 * kTick, 30 * kTick),
       true, [] { return Bool(WaitAckLong()); }, "true", 60 * kTick, 60 * kTick, 0},
      {"WaitCancel takes CAN", Bytes("\x18"), false, [] { return Bool(WaitCancel()); }, "true", 0,
       0, 0},
      {"WaitCancel refuses an ACK", Bytes("\x06"), false, [] { return Bool(WaitCancel()); },
       "false", 0, 0, 0},
      {"WaitCancel in remote-packet mode: ACK, then CAN", Bytes("\x06\x18"), true,
       [] { return Bool(WaitCancel()); }, "true", 0, 0, 0},
      {"WaitCancel in remote-packet mode: CAN first is wrong", Bytes("\x18\x18"), true,
       [] { return Bool(WaitCancel()); }, "false", 0, 0, 1},
      // Reply texts and the drain end at a silence of 5 ticks.
      {"no reply: the empty text after 5 ticks", {}, false, [] { return ReadReplyText(); }, "",
       4 * kTick, 5 * kTick, 0},
      {"300 bytes: the first 255 kept, the rest read", Counting(300, kMs), false,
       [] { return ReadReplyText(); }, CountingText(255), 299 * kMs + 4 * kTick,
       299 * kMs + 5 * kTick, 0},
      {"a reply with 0x00 in it", Bytes(std::string("K\0M", 3), 0, kMs), false,
       [] { return ReadReplyText(); }, std::string("K\0M", 3), 2 * kMs + 4 * kTick,
       2 * kMs + 5 * kTick, 0},
      {"a drain of a steady stream lasts until it pauses", Counting(20, 2 * kTick), false,
       [] {
         // The drain is judged by its duration and by what it leaves unread; the text only fills
         // the result. Twenty bytes 2 ticks apart end at tick 38, and as no gap reaches 5 ticks,
         // the silence is counted from there.
         DrainInput();
         return std::string("drained");
       },
       "drained", 38 * kTick + 4 * kTick, 38 * kTick + 5 * kTick, 0},
      {"a drain of nothing costs 5 ticks", {}, false,
       [] {
         DrainInput();
         return std::string("drained");
       },
       "drained", 4 * kTick, 5 * kTick, 0},
      // The millisecond pause.
      {"DelayMs 0 returns at once", {}, false,
       [] {
         DelayMs(0);
         return std::string("ok");
       },
       "ok", 0, 0, 0},
      {"DelayMs 1500", {}, false,
       [] {
         DelayMs(1500);
         return std::string("ok");
       },
       "ok", 1499 * kMs, 1500 * kMs, 0},
      {"DelayMs 1500 across the counter's wrap", {}, false,
       [] {
         // The millisecond counter is shifted to 700 below its highest value, so it wraps about
         // halfway through this pause.
         DelayMs(1500);
         return std::string("ok");
       },
       "ok", 1499 * kMs, 1500 * kMs, 0, 0, 0xFFFFFFFFu - 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    bench.unit.FaultSwitches().silent = true;  // the bytes come from the feeder alone
    Feeder feeder(bench.line, c.arrivals);
    bench.time.AddActor(&feeder);
    ASSERT_TRUE(bench.OpenPort(9600));
    // Set after the port is open, so opening it runs on unshifted counters. The offsets last for
    // this case alone.
    platform::ScopedCounterOffsets offsets(c.msOffset, c.tickOffset);
    // Global state, so it is set for every case, including the plain ones, and does not carry over
    // from the case before.
    RunState.RemotePacket = c.remote;
    std::string got;
    uint64_t took = 0;
    int left = 0;
    // The -1 says that the operation returned and did not halt. Start, measurement and count all
    // run inside the one call, so that nothing else adds to the time.
    EXPECT_EQ(bench.Call([&] {
      uint64_t start = bench.NowUs();
      feeder.Start(start);
      got = c.op();
      // Taken before the leftover bytes are read, so that reading them is not counted.
      took = bench.NowUs() - start;
      // Counts what has arrived by now without waiting for more: DataReady is asked before each
      // read.
      uint8_t b = 0;
      while (CommPort->DataReady() && CommPort->ReadByte(b)) ++left;
    }),
              -1);
    EXPECT_EQ(got, c.want);
    EXPECT_GE(took, c.tookLoUs);
    EXPECT_LE(took, c.tookHiUs);
    EXPECT_EQ(left, c.left);
    bench.ClosePort();
    // The clock still holds the feeder's address, so it is taken off before the feeder goes out of
    // scope.
    bench.time.RemoveActor(&feeder);
  }
}

// The escape is added by SendCommand in remote-packet mode. SendByte and the mode query send their
// byte as it is, even in that mode.
TEST(LinkPrimitives, WhatGoesOnTheWire) {
  const std::string esc = "\\kdrm";
  struct Case {
    const char* what;
    bool remote;
    std::function<void()> send;
    std::string wire;
  } cases[] = {
      {"a command, plain", false, [] { SendCommand(cmdQueryUsedBytes); }, "@"},
      {"a command behind the escape", true, [] { SendCommand(cmdQueryUsedBytes); }, esc + "@"},
      {"a raw byte is never escaped", true, [] { SendByte(cmdWake); }, "\xFF"},
      {"the mode query goes bare", true, [] { QueryModeByte(); }, "P"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    // The unit answers nothing, so the mode query runs into its timeout. What is compared is the
    // bytes the PC sent, not the outcome of the call.
    bench.unit.FaultSwitches().silent = true;
    ASSERT_TRUE(bench.OpenPort(9600));
    RunState.RemotePacket = c.remote;
    bench.Call([&] {
      c.send();
      // Without this pause the bytes could still be on their way when they are compared below.
      DelayMs(50);  // every byte has left the line
    });
    EXPECT_EQ(bench.PcBytes(), c.wire) << bench.WireText();
    bench.ClosePort();
  }
}

}  // namespace
