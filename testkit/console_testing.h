// The test kit's way to put a console of its own in place of the terminal.
#pragma once
#include "platform/console/console_device.h"

namespace platform {

// Installs a console for the rest of the run (the bench); nullptr puts the terminal back.
inline void SetConsole(ConsoleDevice* console) { g_installedConsole = console; }

}  // namespace platform
