// The test kit's way to put a console of its own in place of the terminal.
#pragma once
#include "platform/terminal/console_device.h"

namespace platform {

// Installs a console for the rest of the run (the bench); nullptr puts the terminal back.
inline void SetConsole(ConsoleDevice* console) { g_installedConsole = console; }

// Installs a console for the guard's lifetime, then puts back the one it found.
class ScopedConsole {
 public:
  explicit ScopedConsole(ConsoleDevice* console) : previous_(g_installedConsole) {
    SetConsole(console);
  }
  ~ScopedConsole() { SetConsole(previous_); }
  ScopedConsole(const ScopedConsole&) = delete;
  ScopedConsole& operator=(const ScopedConsole&) = delete;

 private:
  ConsoleDevice* previous_;
};

}  // namespace platform
