// vtsim's default transport: a new pseudo-terminal. The PC side opens the slave; vtsim works
// the master. A pty's termios are shared by both ends, so the baud that the program sets on
// the slave can be read here. The pty driver itself always keeps 8 data bits and no parity,
// so only the baud can differ; modem lines cannot be carried at all (they read as inactive).
#pragma once
#include <memory>
#include <string>

#include "serve_loop.h"

namespace sim {

class PtyTransport : public Transport {
 public:
  // A new pty, raw, at 9600 baud; nullptr and the reason in *error on failure.
  static std::unique_ptr<PtyTransport> Create(std::string* error);
  ~PtyTransport() override;

  const std::string& SlavePath() const { return slavePath_; }

  void AddPollFds(std::vector<pollfd>& fds) override;
  int ReadFromPc(uint8_t* buf, int max) override;
  void SendToPc(uint8_t byte) override;
  void SendToPc(const uint8_t* bytes, int n) override;
  LineFormat PcFormat() override;

 private:
  PtyTransport() = default;
  int master_ = -1;
  // vtsim keeps the slave open itself, so that the master never sees a hang-up between one
  // client and the next, and the settings the last client left stay as they were.
  int slave_ = -1;
  std::string slavePath_;
  LineFormat format_;
  bool formatKnown_ = false;
};

}  // namespace sim
