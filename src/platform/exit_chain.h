// The exit chain and the halt: procedures registered during start-up and the run are called,
// last registered first, on every way out of the program (a halt code, a signal).
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

using ExitProc = std::function<void()>;

// Adds a procedure to the front of the chain; the handle removes it again.
int AddExitProc(ExitProc proc);
void RemoveExitProc(int handle);

// Runs the exit chain and ends the program with the code. Each procedure is taken off the
// chain before it runs, so a halt from inside one of them cannot run it twice; such a halt
// runs the rest of the chain at once and ends with its own code.
[[noreturn]] void Halt(int code);

// What happens after the exit chain has run. By default the process exits with the code; the
// bench installs a handler that unwinds to its own harness instead. The handler must not return.
using HaltHandler = std::function<void(int code)>;

// True while the exit chain of a halt is running.
bool Halting();
// The code of the halt in progress (-1 outside one); an exit procedure that finds the run
// worse than that code says (its report not written) raises it, and the program ends with the
// higher code.
int HaltCode();
void RaiseHaltCode(int code);

// The halt in progress ends within ms from now at the latest: once they have passed, the next
// idle wait runs the rest of the exit chain at once, as a second signal would. A limit only
// ever shortens the one already set; the end of the halt clears it.
void LimitHaltMs(uint32_t ms);
// Milliseconds the halt in progress still has before its limit; UINT32_MAX when it has none.
uint32_t HaltMsLeft();
// Called by the idle wait: the limit's moment (kForever for none), and the step taken once it
// has passed.
uint64_t HaltLimitUs();
[[noreturn]] void HaltLimitPassed();

// The chain's state, which the test kit resets between bench runs.
namespace exit_state {
struct Entry {
  int handle;
  ExitProc proc;
};
std::vector<Entry>& Chain();
extern HaltHandler handler;
// The code of the halt in progress, or -1. A halt from inside an exit procedure (a second
// signal, a console that cannot be written) runs the rest of the chain at once, with its code.
extern int haltCode;
// When the halt in progress must be over, on the time source's clock; kForever for no limit.
extern uint64_t haltByUs;
}  // namespace exit_state

}  // namespace platform
