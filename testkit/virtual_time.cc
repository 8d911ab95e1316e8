/*
 * Keeps a clock that moves only in WaitUntil and Advance: each jumps to the nearest actor event or
 * its own target, then runs the actors due.
 */
#include "testkit/virtual_time.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace platform {

void VirtualTime::AddActor(Actor* actor) { actors_.push_back(actor); }

void VirtualTime::RemoveActor(Actor* actor) {
  actors_.erase(std::remove(actors_.begin(), actors_.end(), actor), actors_.end());
}

void VirtualTime::RunActors() {
  // An actor may add events for another one (a byte written reaches the unit), so run until
  // nothing more is due at this moment.
  for (int round = 0; round < 1000; ++round) {
    bool any = false;
    // The copy keeps this loop valid if an actor changes the list while it runs.
    for (Actor* a : std::vector<Actor*>(actors_)) {
      if (a->NextEventUs() <= now_) {
        a->RunUntil(now_);
        any = true;
      }
    }
    if (!any) return;
  }
}

// May return at an actor's event before the deadline, so a caller checks its condition and waits
// again.
void VirtualTime::WaitUntil(uint64_t deadlineUs) {
  RunActors();
  uint64_t next = deadlineUs;
  for (Actor* a : actors_) next = std::min(next, a->NextEventUs());
  if (next == kForever) {
    if (stall_) {
      stall_();
      return;
    }
    std::fprintf(stderr, "virtual time: a wait with no deadline and nothing scheduled\n");
    std::abort();
  }
  // With a step of 100 at time 5000, a deadline of 5040 moves the clock to 5100.
  if (next < now_ + minStep_) next = now_ + minStep_;
  if (next > now_) now_ = next;
  RunActors();
}

void VirtualTime::Advance(uint64_t us) {
  uint64_t target = now_ + us;
  while (true) {
    uint64_t next = target;
    for (Actor* a : actors_) next = std::min(next, a->NextEventUs());
    if (next > now_) now_ = std::min(next, target);
    RunActors();
    if (now_ >= target) return;
  }
}

}  // namespace platform
