#include "platform/exit_chain.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "platform/time/time_source.h"
#include "platform/trace.h"

namespace platform {

namespace exit_state {
std::vector<Entry>& Chain() {
  static std::vector<Entry> chain;
  return chain;
}
HaltHandler handler;
int haltCode = -1;
uint64_t haltByUs = kForever;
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
int HaltCode() { return exit_state::haltCode; }
void RaiseHaltCode(int code) {
  if (Halting() && code > exit_state::haltCode) exit_state::haltCode = code;
}

void LimitHaltMs(uint32_t ms) {
  uint64_t by = Time().NowUs() + uint64_t{ms} * 1000;
  if (by < exit_state::haltByUs) exit_state::haltByUs = by;
}

uint32_t HaltMsLeft() {
  if (exit_state::haltByUs == kForever) return UINT32_MAX;
  uint64_t now = Time().NowUs();
  return now >= exit_state::haltByUs ? 0 : static_cast<uint32_t>((exit_state::haltByUs - now) / 1000);
}

uint64_t HaltLimitUs() { return exit_state::haltByUs; }

void HaltLimitPassed() {
  // Cleared first: what is left of the chain (the console put back, the port closed) runs as
  // after a second signal, not cut short again.
  exit_state::haltByUs = kForever;
  TraceEvent("run", "the halt's time is up");
  Halt(exit_state::haltCode != -1 ? exit_state::haltCode : 1);
}

void Halt(int code) {
  exit_state::haltCode = code;
  TraceEvent("run", "halt with code " + std::to_string(code));
  auto& chain = Chain();
  while (!chain.empty()) {
    ExitProc proc = std::move(chain.back().proc);
    chain.pop_back();
    // One that throws (memory not to be had on the way out) is given up: the rest still run.
    try {
      if (proc) proc();
    } catch (const std::exception&) {
    }
  }
  std::fflush(stdout);
  code = exit_state::haltCode;
  exit_state::haltCode = -1;  // the bench runs the program again in this process
  exit_state::haltByUs = kForever;
  if (exit_state::handler) exit_state::handler(code);
  std::_Exit(code);
}

}  // namespace platform
