// Windows only: the system's text for an error code, on one line.
#pragma once
#include <string>

#include "platform/line/serial_line.h"

namespace platform {

std::string SystemErrorText(unsigned long code);

// The kind of "not available" reason an error code is.
OpenFailureKind OpenFailureKindOf(unsigned long code);

// Records why a port or a server could not be opened, from the system's error code, for the
// line under "** COM PORT IS NOT AVAILABLE **".
void NoteOpenError(const std::string& device, unsigned long code);

}  // namespace platform
