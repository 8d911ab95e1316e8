// The test kit's way to open names as lines of its own (joined to the simulated unit).
#pragma once
#include <utility>

#include "platform/line/serial_line.h"

namespace platform {

// Replaces how names are opened; an empty function puts the system's way back.
inline void SetLineOpener(LineOpener opener) { g_installedLineOpener = std::move(opener); }

// Opens names the given way for the guard's lifetime, then puts back the way it found.
class ScopedLineOpener {
 public:
  explicit ScopedLineOpener(LineOpener opener) : previous_(g_installedLineOpener) {
    SetLineOpener(std::move(opener));
  }
  ~ScopedLineOpener() { SetLineOpener(std::move(previous_)); }
  ScopedLineOpener(const ScopedLineOpener&) = delete;
  ScopedLineOpener& operator=(const ScopedLineOpener&) = delete;

 private:
  LineOpener previous_;
};

}  // namespace platform
