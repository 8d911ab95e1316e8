/*
 * Keeps the exit procedures in one vector whose back is the front of the chain: AddExitProc
 * appends, Halt pops from the back until none is left. An owner that finishes earlier takes its
 * entry out by handle.
 */
#include "platform/exit_chain.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/trace.h"

namespace platform {

namespace exit_state {
std::vector<Entry>& Chain() {
  static std::vector<Entry> chain;
  return chain;
}
HaltHandler handler;
int haltCode = -1;
}  // namespace exit_state

namespace {
using exit_state::Chain;
// Starts at 1, which leaves 0 free to mean "not registered", as the download file uses it.
int g_nextHandle = 1;
}  // namespace

int AddExitProc(ExitProc proc) {
  int handle = g_nextHandle++;
  Chain().push_back({handle, std::move(proc)});
  return handle;
}

void RemoveExitProc(int handle) {
  auto& chain = Chain();
  for (auto it = chain.begin(); it != chain.end(); ++it) {
    if (it->handle == handle) {
      chain.erase(it);
      return;
    }
  }
}

bool Halting() { return exit_state::haltCode != -1; }

void Halt(int code) {
  exit_state::haltCode = code;
  TraceEvent("run", "halt with code " + std::to_string(code));
  auto& chain = Chain();
  while (!chain.empty()) {
    // Moved out first, since pop_back destroys the entry.
    ExitProc proc = std::move(chain.back().proc);
    chain.pop_back();
    if (proc) proc();
  }
  // _Exit does not flush stdio's buffers, so buffered output has to go out here.
  std::fflush(stdout);
  exit_state::haltCode = -1;  // the bench runs the program again in this process
  if (exit_state::handler) exit_state::handler(code);
  std::_Exit(code);
}

}  // namespace platform
