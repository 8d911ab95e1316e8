// Windows only: the system's text for an error code, on one line.
#pragma once
#include <string>

namespace platform {

std::string SystemErrorText(unsigned long code);

}  // namespace platform
