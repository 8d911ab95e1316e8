// Windows only: who owns a path, and whether others may write a directory, for the output
// files' link and planted-file rules. A table, so that a test can stand in for the system
// (wine keeps no owners).
#pragma once
#include <string>

namespace platform {

struct OwnerLookup {
  // The owner of the path itself (a reparse point not followed) as a SID text; "" unknown.
  std::string (*ownerOf)(const std::string& path);
  // The user running the program, as a SID text.
  std::string (*currentUser)();
  // True when users other than the owner may create files in the directory.
  bool (*othersMayWrite)(const std::string& dir);
};

extern OwnerLookup g_ownerLookup;

}  // namespace platform
