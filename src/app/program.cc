// Placeholder until the entry is written: reports that the program cannot run yet.
#include "app/program.h"

#include <cstdio>

#include "platform/exit_chain.h"

void ProgramMain(std::vector<std::string>) {
  std::fputs("vtset: the entry is not built yet\n", stderr);
  platform::Halt(1);
}
