// The program's two clocks and its one way of waiting.
//
// Both clocks derive from one time source. The real one reads the monotonic clock and waits in
// poll() on the open lines and the keyboard; the bench puts a virtual one in its place, whose
// waits advance time to the next thing that is due instead of sleeping.
#pragma once
#include <cstdint>

namespace platform {

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  // Microseconds since the source started; never goes back.
  virtual uint64_t NowUs() = 0;
  // Gives the processor back until deadlineUs at the latest, or earlier when a line, the
  // keyboard or a signal may need attention. May return early for no reason; callers re-test.
  virtual void WaitUntil(uint64_t deadlineUs) = 0;
};

constexpr uint64_t kForever = UINT64_MAX;
constexpr uint64_t kUsPerTick = 54925;  // one BIOS timer tick, 54.925 ms

TimeSource& Time();

// GetTickCount: milliseconds, 32-bit, wrapping.
uint32_t GetTickCount();
// The BIOS timer count: ticks of 54.925 ms, 32-bit. There is no midnight here, so it never
// restarts; it wraps only after 7.5 years.
uint32_t SystemTicks();

// One empty pass of a polling loop: wait until the counter reaches the deadline or something
// may have changed. A deadline already reached returns at once (after a signal check).
void IdleUntilMs(uint32_t msDeadline);
void IdleUntilTick(uint32_t tickDeadline);
// An empty pass with no deadline of its own (waiting for a key).
void IdleWait();

namespace time_state {
extern uint64_t idlePasses;
}  // namespace time_state

// How many idle waits have passed. A line that has looked for input and found none need not
// look again until the next one: whatever arrives meanwhile wakes that wait at once. Asked
// several times a byte, so a load.
inline uint64_t IdlePasses() { return time_state::idlePasses; }

}  // namespace platform
