// What a unit put on the wire and how its control lines went, kept for the tests: the unit
// itself keeps no log (vtsim must not grow one for a client that never stops sending).
#pragma once
#include <vector>

#include "unit.h"

namespace sim {

class WireRecorder {
 public:
  explicit WireRecorder(Unit& unit) {
    unit.SetWireObserver([this](const WireEntry& e) { wire_.push_back(e); });
    unit.SetControlObserver([this](const ControlEntry& e) { control_.push_back(e); });
  }
  WireRecorder(const WireRecorder&) = delete;
  WireRecorder& operator=(const WireRecorder&) = delete;

  const std::vector<WireEntry>& Wire() const { return wire_; }
  const std::vector<ControlEntry>& Control() const { return control_; }

 private:
  std::vector<WireEntry> wire_;
  std::vector<ControlEntry> control_;
};

}  // namespace sim
