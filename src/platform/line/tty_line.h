// A serial line over a tty device: opened without waiting for carrier, locked for this
// program alone, raw 8-bit with no flow control.
#pragma once
#include <memory>
#include <string>

#include "platform/line/serial_line.h"

namespace platform {

// How the line reaches the modem lines: an ioctl-like call with TIOCMGET, TIOCMBIS or
// TIOCMBIC and the bits; 0 on success, else -1 with errno set. nullptr: the kernel's.
using ModemControl = int (*)(int fd, unsigned long request, int* bits);

// Opens the device exclusively; nullptr with the reason in *error when it cannot be had
// (missing, no permission, in use elsewhere, not a tty).
std::unique_ptr<SerialLine> OpenTtyLine(const std::string& path, std::string* error,
                                        ModemControl modem = nullptr);

// The termios speed for a baud; false for a baud the line cannot run at.
bool TtySpeedForBaud(uint32_t baud, unsigned* speed);

}  // namespace platform
