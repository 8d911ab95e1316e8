// The test kit's way to open names as lines of its own (joined to the simulated unit).
#pragma once
#include <utility>

#include "platform/line/serial_line.h"

namespace platform {

// Replaces how names are opened; an empty function puts the system's way back.
inline void SetLineOpener(LineOpener opener) { g_installedLineOpener = std::move(opener); }

}  // namespace platform
