// Standard input, output and error that the program was started without.
#pragma once

namespace platform {

// Opens the null device on each of descriptors 0, 1 and 2 that is closed. Called first thing,
// before anything opens a descriptor: otherwise the next one opened (the signal pipe, the
// line) would take the place of stdin or stdout, and the console would read its own output
// as keys or write into the line.
void OpenClosedStandardDescriptors();

}  // namespace platform
