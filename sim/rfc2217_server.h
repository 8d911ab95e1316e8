// vtsim's network transport: an RFC 2217 com port server on TCP, one client at a time (the
// next waits in the listen backlog; one that has sent no byte within kSilentClientMs of
// connecting is dropped, so that it cannot hold the one place for ever). Unlike
// a pseudo-terminal it carries the modem lines: the unit's DSR, CTS and DCD go out as
// NOTIFY-MODEMSTATE, the client's DTR and RTS reach the unit, and the unit hears at the baud
// and format the client sets.
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/line/telnet_codec.h"
#include "serve_loop.h"

namespace sim {

constexpr int kSilentClientMs = 10'000;

class Rfc2217Transport : public Transport {
 public:
  // Listens on "[HOST:]PORT" (HOST 127.0.0.1 unless given; [v6] in brackets; PORT 0 picks a
  // free port). nullptr and the reason in *error on failure. logControl reports the client's
  // DTR and RTS changes on stderr.
  static std::unique_ptr<Rfc2217Transport> Create(const std::string& where, bool logControl,
                                                  std::string* error);
  ~Rfc2217Transport() override;

  // The name a client opens: "rfc2217://HOST:PORT", with the port actually bound.
  const std::string& Name() const { return name_; }

  void AddPollFds(std::vector<pollfd>& fds) override;
  int ReadFromPc(uint8_t* buf, int max) override;
  void SendToPc(uint8_t byte) override;
  LineFormat PcFormat() override { return format_; }
  void Service(Unit& unit, uint64_t nowUs) override;
  uint64_t NextServiceUs(uint64_t nowUs) override;

 private:
  class Session;
  Rfc2217Transport() = default;
  void Accept();
  void Drop();
  void Flush();
  void Queue(const platform::telnet::Bytes& bytes);

  int listen_ = -1;
  int client_ = -1;
  std::string name_;
  bool logControl_ = false;
  LineFormat format_;
  // DTR and RTS as the client last set them, until they reach the unit. Kept here rather than
  // in the session: a client that drops a line and closes at once must still be heard.
  std::optional<bool> dtrWanted_, rtsWanted_;
  std::unique_ptr<Session> session_;
  platform::telnet::Bytes out_;  // encoded, not yet taken by the socket; bounded
  platform::telnet::Bytes raw_;  // received, not yet parsed (a format change stops the parse)
  size_t rawAt_ = 0;
  std::chrono::steady_clock::time_point connectedAt_;
  bool heardFromClient_ = false;  // any byte at all, negotiation included
};

}  // namespace sim
