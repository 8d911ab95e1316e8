// The little of the system's sockets that an RFC 2217 line needs: a name's look-up, a TCP
// connection made without blocking, and its non-blocking sends and receives. The line's
// negotiation, queues and time budget are the same on every system and live in
// rfc2217_line.cc; each system gives this seam in a file of its own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/line/serial_line.h"

namespace platform {

// Why something of the network failed: the kind for the "not available" message and the
// system's own words.
struct NetError {
  OpenFailureKind kind = OpenFailureKind::kOther;
  std::string text;
};

// Readies the system's sockets once; false when the network cannot be used at all.
bool NetReady();

// The addresses a name's look-up found, in the system's own form; freed with the object.
class NetAddresses {
 public:
  virtual ~NetAddresses() = default;
  virtual size_t Count() const = 0;
};

// Looks up a host and a numeric port for a TCP connection. Blocks for as long as the
// system's resolver takes, so it is called on a helper thread. nullptr with *error on failure.
std::unique_ptr<NetAddresses> LookUpTcp(const std::string& host, const std::string& port,
                                        NetError* error);

// What a send or a receive came to, besides a count of bytes moved (> 0).
constexpr long kNetWouldWait = 0;  // nothing can move now
constexpr long kNetGone = -1;      // the peer has closed, or the connection broke

enum class NetConnect { kDone, kPending, kFailed };

// A non-blocking TCP socket, closed with the object.
class NetSocket {
 public:
  virtual ~NetSocket() = default;
  // Where the connection stands; a look, never a wait. kFailed puts the reason in *error.
  virtual NetConnect Connected(NetError* error) = 0;
  virtual long Send(const uint8_t* data, size_t n) = 0;
  virtual long Receive(uint8_t* buf, size_t max) = 0;
  // What wakes the idle wait: data to read, room to send. Neither takes the socket out of it.
  virtual void Watch(bool input, bool output) = 0;
};

// Starts connecting to address `index` of `found`. nullptr with *error when the system
// refuses at once.
std::unique_ptr<NetSocket> StartConnect(const NetAddresses& found, size_t index,
                                        NetError* error);

// The system's words for a connection that did not answer in time.
NetError NetTimedOut();

// Set from a helper thread to end the idle wait of the program's own thread.
class ThreadWake {
 public:
  virtual ~ThreadWake() = default;
  virtual void Set() = 0;
  virtual void Watch(bool on) = 0;  // in the program's thread only
};

// nullptr with *error when the system has none to give.
std::unique_ptr<ThreadWake> NewThreadWake(NetError* error);

}  // namespace platform
