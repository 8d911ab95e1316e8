// The test kit's hold on the exit chain: the bench unwinds to its harness at a halt instead of
// ending the process, and starts every run with an empty chain.
#pragma once
#include <utility>

#include "platform/exit_chain.h"
#include "platform/time/time_source.h"

namespace platform {

// Installs what runs after the exit chain in place of the process's exit; an empty handler
// puts the exit back. The handler must not return.
inline void SetHaltHandler(HaltHandler handler) { exit_state::handler = std::move(handler); }

// Installs a halt handler for the guard's lifetime, then puts back the one it found.
class ScopedHaltHandler {
 public:
  explicit ScopedHaltHandler(HaltHandler handler) : previous_(exit_state::handler) {
    SetHaltHandler(std::move(handler));
  }
  ~ScopedHaltHandler() { SetHaltHandler(std::move(previous_)); }
  ScopedHaltHandler(const ScopedHaltHandler&) = delete;
  ScopedHaltHandler& operator=(const ScopedHaltHandler&) = delete;

 private:
  HaltHandler previous_;
};

// Forgets every registered procedure (a fresh program state for the next bench run).
inline void ClearExitChain() {
  exit_state::Chain().clear();
  exit_state::haltCode = -1;
  exit_state::haltByUs = kForever;
}

}  // namespace platform
