// Joins a simulated unit to an in-memory line under virtual time. The adapter plays the wire:
// it sends the PC's bytes at the PC's baud (ten bit times each, in the settings of the moment
// the byte starts), hands each one to the unit when its last bit has arrived, and puts the
// unit's bytes into the line's input when theirs has, if the PC's port reads that format.
#pragma once
#include <cstdint>
#include <deque>

#include "testkit/memory_line.h"
#include "testkit/virtual_time.h"
#include "unit.h"

namespace sim {

LineFormat FormatOf(const platform::LineSettings& settings);

class UnitLine : public platform::VirtualTime::Actor {
 public:
  UnitLine(Unit& unit, platform::MemoryLine& line);
  ~UnitLine() override;
  UnitLine(const UnitLine&) = delete;
  UnitLine& operator=(const UnitLine&) = delete;

  uint64_t NextEventUs() override;
  void RunUntil(uint64_t nowUs) override;

  // Unit bytes the PC's port could not read (another baud or format at the time).
  int LostAtPc() const { return lostAtPc_; }

 private:
  struct InFlight {
    uint8_t byte;
    LineFormat format;
    uint64_t arrivesUs;
  };
  uint64_t NextPcStartUs() const;

  Unit& unit_;
  platform::MemoryLine& line_;
  std::deque<InFlight> flight_;
  uint64_t pcTxFreeUs_ = 0;
  uint64_t now_ = 0;
  int lostAtPc_ = 0;
};

}  // namespace sim
