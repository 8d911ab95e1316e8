#include "platform/time/time_source.h"
#include "platform/time/counter_offsets.h"

#include "platform/time/real_time.h"
#include "platform/exit_chain.h"
#include "platform/signals.h"

namespace platform {
namespace counter_offsets {
uint32_t ms = 0;
uint32_t ticks = 0;
}  // namespace counter_offsets

namespace time_state {
TimeSource* source = nullptr;
bool passNowKnown = false;
uint64_t idlePasses = 0;
}  // namespace time_state

namespace {

TimeSource*& g_source = time_state::source;
uint32_t& g_msOffset = counter_offsets::ms;
uint32_t& g_tickOffset = counter_offsets::ticks;
// The clock as the last counter reading of this pass saw it; a wait that follows forms its
// deadline from it instead of reading the clock again (a read loop reads a counter, finds
// nothing and waits, once a byte). Only whether the deadline has passed depends on the
// reading, and the wait itself checks that against the clock.
uint64_t g_passNowUs = 0;
bool& g_passNowKnown = time_state::passNowKnown;

// The clock now: every reading is a fresh one, so that a loop that never waits sees time pass.
uint64_t NowUs() { return g_source != nullptr ? g_source->NowUs() : RealNowUs(); }

uint64_t ReadClock() {
  g_passNowUs = NowUs();
  g_passNowKnown = true;
  return g_passNowUs;
}

uint64_t PassNow() { return g_passNowKnown ? g_passNowUs : NowUs(); }

}  // namespace

TimeSource& Time() { return g_source != nullptr ? *g_source : RealTime(); }

uint32_t GetTickCount() { return g_msOffset + static_cast<uint32_t>(ReadClock() / 1000); }

uint32_t SystemTicks() {
  return g_tickOffset + static_cast<uint32_t>(ReadClock() / kUsPerTick);
}

namespace {

// Absolute time at which a counter of the given period reaches `deadline`, from `current`.
uint64_t DeadlineUs(uint64_t nowUs, uint64_t periodUs, uint32_t current, uint32_t deadline) {
  int32_t ahead = static_cast<int32_t>(deadline - current);
  if (ahead <= 0) return nowUs;
  return (nowUs / periodUs + static_cast<uint64_t>(ahead)) * periodUs;
}

void WaitFor(uint64_t deadlineUs) {
  CheckSignals();
  // A halt with a time limit (its closing exchange with the unit) ends there, whatever it was
  // waiting for.
  if (uint64_t by = HaltLimitUs(); by != kForever) {
    if (NowUs() >= by) HaltLimitPassed();
    if (deadlineUs > by) deadlineUs = by;
  }
  if (g_source != nullptr)
    g_source->WaitUntil(deadlineUs);
  else
    RealWaitUntil(deadlineUs);
  g_passNowKnown = false;
  ++time_state::idlePasses;
  CheckSignals();
}

}  // namespace

void IdleUntilMs(uint32_t msDeadline) {
  uint64_t now = PassNow();
  WaitFor(DeadlineUs(now, 1000, g_msOffset + static_cast<uint32_t>(now / 1000), msDeadline));
}

void IdleUntilTick(uint32_t tickDeadline) {
  uint64_t now = PassNow();
  WaitFor(DeadlineUs(now, kUsPerTick, g_tickOffset + static_cast<uint32_t>(now / kUsPerTick),
                     tickDeadline));
}

void IdleWait() { WaitFor(kForever); }

}  // namespace platform
