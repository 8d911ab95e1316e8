// vtsim's serving loop, in real time, over a transport: the place where the PC's end of the
// line is (a pseudo-terminal; an RFC 2217 client). The loop owns the unit's time and pacing;
// a transport only moves bytes and tells what the PC's port is set to.
#pragma once
#include <poll.h>
#include <signal.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "unit.h"

namespace sim {

class Transport {
 public:
  virtual ~Transport() = default;
  // Descriptors to watch, with their events; called before every wait.
  virtual void AddPollFds(std::vector<pollfd>& fds) = 0;
  // After a wait (something may be readable): the PC's bytes that have arrived, up to max.
  virtual int ReadFromPc(uint8_t* buf, int max) = 0;
  virtual void SendToPc(uint8_t byte) = 0;
  // Several bytes that reach the PC's receiver together.
  virtual void SendToPc(const uint8_t* bytes, int n) {
    for (int i = 0; i < n; ++i) SendToPc(bytes[i]);
  }
  // The PC port's line format at this moment.
  virtual LineFormat PcFormat() = 0;
  // Once a pass: a transport that carries modem and control lines brings them up to date,
  // and one that drops a silent client drops it.
  virtual void Service(Unit& unit, uint64_t nowUs) {
    (void)unit;
    (void)nowUs;
  }
  // When Service next has something to do of its own accord (on the loop's clock, as nowUs);
  // kNeverUs for never.
  virtual uint64_t NextServiceUs(uint64_t nowUs) {
    (void)nowUs;
    return kNeverUs;
  }
};

struct ServeOptions {
  bool logWire = false;  // the wire log to stderr, each byte as it passes
  // How the PC's receiver hands the unit's bytes on: each byte as it arrives (1), or, as a
  // UART with a receive FIFO does, this many at a time, the rest after four character times
  // without a new byte. The bytes still arrive at the unit's pace; only the grouping changes.
  int fifoTrigger = 1;
  // Called after the unit has heard bytes (it may have changed its settings or data) and
  // once at the end.
  std::function<void(const Unit&)> stateMayHaveChanged;
};

// Serves until SIGINT or SIGTERM (which the loop blocks, and takes only inside its wait, which
// every pass reaches however fast a client sends). Returns the signal that ended it.
int Serve(Unit& unit, Transport& transport, const ServeOptions& options);

}  // namespace sim
