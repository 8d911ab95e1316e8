// A time source for the bench: no sleeping. A wait jumps to the earlier of its deadline and the
// next event of any actor (the simulated unit, a scripted keyboard), runs the actors up to
// that moment and returns. Every run is deterministic and a 46 s search costs milliseconds.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/time/time_source.h"

namespace platform {

class VirtualTime : public TimeSource {
 public:
  class Actor {
   public:
    virtual ~Actor() = default;
    // When this actor next has something to do, kForever for nothing.
    virtual uint64_t NextEventUs() = 0;
    // Does everything due up to and including nowUs.
    virtual void RunUntil(uint64_t nowUs) = 0;
  };

  explicit VirtualTime(uint64_t startUs = 0) : now_(startUs) {}

  void AddActor(Actor* actor);
  void RemoveActor(Actor* actor);

  uint64_t NowUs() override { return now_; }
  void WaitUntil(uint64_t deadlineUs) override;

  // Moves time on by hand (tests of the clocks themselves); runs the actors on the way.
  void Advance(uint64_t us);

  // Called when a wait has neither a deadline nor any actor event: the program would wait
  // forever. The default aborts with a message; the bench turns it into a test failure.
  void SetStallHandler(std::function<void()> handler) { stall_ = std::move(handler); }

  // Every wait costs at least this much virtual time, so a loop that keeps waiting on a
  // deadline that is already due still lets time pass. 0 by default.
  void SetMinimumStepUs(uint64_t us) { minStep_ = us; }

 private:
  void RunActors();

  uint64_t now_;
  uint64_t minStep_ = 0;
  std::vector<Actor*> actors_;
  std::function<void()> stall_;
};

}  // namespace platform
