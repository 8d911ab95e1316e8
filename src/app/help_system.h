// The lines of --help that are the system's own: how a port other than 1 to 4 is named, what
// --list shows, how a run is stopped from outside, how the port is kept for the program, how
// an example is quoted at the system's prompt, and where the manual is. One file a system,
// chosen by the build; the usage itself is the same everywhere.
#pragma once

#include <vector>

struct SystemHelp {
  std::vector<const char*> devicePort;  // under "Also:", before the RFC 2217 port
  std::vector<const char*> quoting;     // how ? and # are quoted at the system's prompts
  const char* listOption;               // the --list line of "Options:"
  std::vector<const char*> stopCodes;   // the exit codes of a run stopped from outside
  std::vector<const char*> closing;     // the paragraphs at the end
};

const SystemHelp& ThisSystemHelp();
