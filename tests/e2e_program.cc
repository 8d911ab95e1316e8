/*
 * Two independent environment variables give the program's path, read once and kept, and its
 * system, read at each call.
 */
#include "e2e_program.h"

#include <cstdlib>
#include <cstring>

const std::string& VtsetProgram() {
  static const std::string program = [] {
    const char* named = std::getenv("VTSET_PROGRAM");
    // An empty VTSET_PROGRAM counts as unset.
    return std::string(named != nullptr && *named != '\0' ? named : VTSET_BINARY);
  }();
  return program;
}

bool VtsetIsWindows() {
  const char* system = std::getenv("VTSET_PROGRAM_SYSTEM");
  return system != nullptr && std::strcmp(system, "windows") == 0;
}
