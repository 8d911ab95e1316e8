// The test kit's hold on the tick counters: starting values that put a wrap inside a wait.
#pragma once
#include <cstdint>

#include "platform/time/counter_offsets.h"

namespace platform {

// Installs a time source for the rest of the run (the bench); nullptr puts the real one back.
inline void SetTimeSource(TimeSource* source) {
  time_state::source = source;
  time_state::passNowKnown = false;
}

inline void SetCounterOffsets(uint32_t msOffset, uint32_t tickOffset) {
  counter_offsets::ms = msOffset;
  counter_offsets::ticks = tickOffset;
}

// Installs a time source for the guard's lifetime, then puts back the one it found.
class ScopedTimeSource {
 public:
  explicit ScopedTimeSource(TimeSource* source) : previous_(time_state::source) {
    SetTimeSource(source);
  }
  ~ScopedTimeSource() { SetTimeSource(previous_); }
  ScopedTimeSource(const ScopedTimeSource&) = delete;
  ScopedTimeSource& operator=(const ScopedTimeSource&) = delete;

 private:
  TimeSource* previous_;
};

// Starts the counters at the given values for the guard's lifetime, then at the ones it found
// (a test may move them again while the guard holds).
class ScopedCounterOffsets {
 public:
  ScopedCounterOffsets(uint32_t msOffset, uint32_t tickOffset)
      : previousMs_(counter_offsets::ms), previousTicks_(counter_offsets::ticks) {
    SetCounterOffsets(msOffset, tickOffset);
  }
  ~ScopedCounterOffsets() { SetCounterOffsets(previousMs_, previousTicks_); }
  ScopedCounterOffsets(const ScopedCounterOffsets&) = delete;
  ScopedCounterOffsets& operator=(const ScopedCounterOffsets&) = delete;

 private:
  uint32_t previousMs_;
  uint32_t previousTicks_;
};

}  // namespace platform
