// The test kit's hold on the exit chain: the bench unwinds to its harness at a halt instead of
// ending the process, and starts every run with an empty chain.
#pragma once
#include <utility>

#include "platform/exit_chain.h"

namespace platform {

// Installs what runs after the exit chain in place of the process's exit; an empty handler
// puts the exit back. The handler must not return.
inline void SetHaltHandler(HaltHandler handler) { exit_state::handler = std::move(handler); }

// Forgets every registered procedure (a fresh program state for the next bench run).
inline void ClearExitChain() {
  exit_state::Chain().clear();
  exit_state::haltCode = -1;
}

}  // namespace platform
