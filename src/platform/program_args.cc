/*
 * Holds the arguments in one process-wide list, empty until set and replaced whole by each set.
 */
#include "platform/program_args.h"

namespace platform {
namespace {
std::vector<std::string> g_args;
}

void SetProgramArgs(std::vector<std::string> args) { g_args = std::move(args); }

int ParamCount() { return static_cast<int>(g_args.size()); }

std::string ParamStr(int index) {
  // With two stored, index 2 reads element 1; 0 and 3 stop here.
  if (index < 1 || index > ParamCount()) return {};
  return g_args[static_cast<size_t>(index - 1)];
}

}  // namespace platform
