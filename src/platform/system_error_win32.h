// Windows only: the system's text for an error code, on one line.
#pragma once
#include <string>

namespace platform {

std::string SystemErrorText(unsigned long code);

// Records why a port or a server could not be opened, from the system's error code, for the
// line under "** COM PORT IS NOT AVAILABLE **".
void NoteOpenError(const std::string& device, unsigned long code);

}  // namespace platform
