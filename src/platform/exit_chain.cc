#include "platform/exit_chain.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/trace.h"

namespace platform {
namespace {

struct Entry {
  int handle;
  ExitProc proc;
};

std::vector<Entry>& Chain() {
  static std::vector<Entry> chain;
  return chain;
}

int g_nextHandle = 1;
HaltHandler g_handler;
// The code of the halt in progress, or -1. A halt from inside an exit procedure (a second
// signal, a console that cannot be written) runs the rest of the chain at once, with its code.
int g_haltCode = -1;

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

void ClearExitChain() {
  Chain().clear();
  g_haltCode = -1;
}

bool Halting() { return g_haltCode != -1; }

void SetHaltHandler(HaltHandler handler) { g_handler = std::move(handler); }

void Halt(int code) {
  g_haltCode = code;
  TraceEvent("run", "halt with code " + std::to_string(code));
  auto& chain = Chain();
  while (!chain.empty()) {
    ExitProc proc = std::move(chain.back().proc);
    chain.pop_back();
    if (proc) proc();
  }
  std::fflush(stdout);
  g_haltCode = -1;  // the bench runs the program again in this process
  if (g_handler) g_handler(code);
  std::_Exit(code);
}

}  // namespace platform
