// A serial line over a tty device: opened without waiting for carrier, locked for this
// program alone, raw 8-bit with no flow control.
#pragma once
#include <memory>
#include <string>

#include "platform/line/serial_line.h"

namespace platform {

// Opens the device exclusively; nullptr with the reason in *error when it cannot be had
// (missing, no permission, in use elsewhere, not a tty).
std::unique_ptr<SerialLine> OpenTtyLine(const std::string& path, std::string* error);

// The termios speed for a baud; false for a baud the line cannot run at.
bool TtySpeedForBaud(uint32_t baud, unsigned* speed);

}  // namespace platform
