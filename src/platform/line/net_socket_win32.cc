// Winsock has no descriptor for the idle wait to poll: a socket watched there is looked at on
// each pass of the wait, under an id of its own.
#include "platform/line/net_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "platform/system_error_win32.h"
#include "platform/time/wait_handles_win32.h"
#include "platform/time/wait_registry.h"

namespace platform {
namespace {

// Serves Winsock codes, GetLastError codes and getaddrinfo's result alike: on Windows the EAI_
// values are themselves WSA error codes, so one text look-up covers them all.
NetError CodeError(int code) {
  const auto c = static_cast<unsigned long>(code);
  return NetError{OpenFailureKindOf(c), SystemErrorText(c)};
}

class WinsockAddresses : public NetAddresses {
 public:
  explicit WinsockAddresses(addrinfo* list) : list_(list) {
    for (const addrinfo* ai = list_; ai; ai = ai->ai_next) ++count_;
  }
  ~WinsockAddresses() override { freeaddrinfo(list_); }
  size_t Count() const override { return count_; }
  // Counts index down along the list; nullptr when index is Count() or more.
  const addrinfo* At(size_t index) const {
    const addrinfo* ai = list_;
    while (ai && index-- > 0) ai = ai->ai_next;
    return ai;
  }

 private:
  addrinfo* list_;
  size_t count_ = 0;
};

class WinsockSocket : public NetSocket {
 public:
  // The id is drawn once and kept for the socket's life, so WatchFd and UnwatchFd name the same
  // entry each time.
  WinsockSocket(SOCKET s, bool connecting) : s_(s), id_(NewPolledLineId()), connecting_(connecting) {}
  ~WinsockSocket() override {
    UnwatchFd(id_);
    closesocket(s_);
  }

  NetConnect Connected(NetError* error) override {
    if (!connecting_) return NetConnect::kDone;
    // Winsock's select shows a connection that was made in the write set and one that failed in
    // the except set. With the write set alone a failed attempt would look pending for good.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s_, &writable);
    FD_SET(s_, &failed);
    timeval now{0, 0};  // a look, not a wait
    // Winsock ignores the first argument, so 0 does.
    if (select(0, nullptr, &writable, &failed, &now) <= 0) return NetConnect::kPending;
    connecting_ = false;
    int err = 0;
    int len = sizeof err;
    if (getsockopt(s_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
      err = WSAGetLastError();
    // The except set says the attempt failed even when SO_ERROR holds no code; without this line
    // it would pass for a connection.
    if (err == 0 && FD_ISSET(s_, &failed)) err = WSAECONNREFUSED;
    if (err != 0) {
      *error = CodeError(err);
      return NetConnect::kFailed;
    }
    NoDelay();
    return NetConnect::kDone;
  }

  long Send(const uint8_t* data, size_t n) override {
    // Winsock takes the length as an int, so one call is capped at 1 << 20 bytes. Of 3,000,000
    // bytes at most 1,048,576 go now, and the count returned tells the caller where to carry on.
    int s = send(s_, reinterpret_cast<const char*>(data),
                 static_cast<int>(std::min<size_t>(n, 1 << 20)), 0);
    if (s > 0) return s;
    if (s < 0 && WSAGetLastError() == WSAEWOULDBLOCK) return kNetWouldWait;
    return kNetGone;
  }

  long Receive(uint8_t* buf, size_t max) override {
    int r = recv(s_, reinterpret_cast<char*>(buf), static_cast<int>(std::min<size_t>(max, 1 << 20)),
                 0);
    // A return of 0 is the peer's orderly close and ends in kNetGone below. max must be above 0 so
    // that 0 keeps that one meaning.
    if (r > 0) return r;
    if (r < 0 && WSAGetLastError() == WSAEWOULDBLOCK) return kNetWouldWait;
    return kNetGone;
  }

  // The wait only passes every millisecond while some line is watched; what for is the
  // line's own concern.
  void Watch(bool input, bool output) override {
    short events = 0;
    if (input) events |= 1;
    if (output) events |= 4;
    // Either flag keeps the id watched (both give 1 | 4 = 5); it is taken out when neither is
    // asked for.
    if (events == 0)
      UnwatchFd(id_);
    else
      WatchFd(id_, events);
  }

  void NoDelay() {
    BOOL one = TRUE;  // single command bytes must not wait for company
    setsockopt(s_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  }

 private:
  SOCKET s_;
  int id_;  // the socket's place in the idle wait
  bool connecting_;
};

// An event the idle wait waits on.
class EventWake : public ThreadWake {
 public:
  explicit EventWake(HANDLE event) : event_(event) {}
  ~EventWake() override { CloseHandle(event_); }
  // Touches the event alone, not the wait's registry, so a helper thread can call it while Watch
  // stays with the program's thread.
  void Set() override { SetEvent(event_); }
  void Watch(bool on) override {
    if (on)
      WatchHandle(event_);
    else
      UnwatchHandle(event_);
  }

 private:
  HANDLE event_;
};

}  // namespace

bool NetReady() {
  // The static's initializer runs once, even with several threads calling, and its result is kept,
  // a failure included. WSAStartup must have succeeded before any other socket call here, look-ups
  // too.
  static bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

std::unique_ptr<NetAddresses> LookUpTcp(const std::string& host, const std::string& port,
                                        NetError* error) {
  addrinfo hints{};
  // IPv4 and IPv6 addresses both come back; StartConnect opens each socket in its address's own
  // family.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port must be digits: a service name fails instead of being looked up.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    *error = CodeError(rc);
    return nullptr;
  }
  return std::make_unique<WinsockAddresses>(found);
}

std::unique_ptr<NetSocket> StartConnect(const NetAddresses& found, size_t index,
                                        NetError* error) {
  const addrinfo* ai = static_cast<const WinsockAddresses&>(found).At(index);
  SOCKET s = socket(ai->ai_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    *error = CodeError(WSAGetLastError());
    return nullptr;
  }
  u_long nonBlocking = 1;
  // Must come before connect, which would otherwise block until the peer answers or the system
  // gives up.
  ioctlsocket(s, static_cast<long>(FIONBIO), &nonBlocking);
  if (connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0) {
    auto socket = std::make_unique<WinsockSocket>(s, false);
    socket->NoDelay();
    return socket;
  }
  int err = WSAGetLastError();
  // Winsock's word for a connection under way, where POSIX systems say EINPROGRESS. The socket now
  // belongs to the object; on any other error it is closed here.
  if (err == WSAEWOULDBLOCK) return std::make_unique<WinsockSocket>(s, true);
  *error = CodeError(err);
  closesocket(s);
  return nullptr;
}

NetError NetTimedOut() { return CodeError(WSAETIMEDOUT); }

std::unique_ptr<ThreadWake> NewThreadWake(NetError* error) {
  // Manual reset and not set at first: once Set has been called the event stays signalled, so a
  // helper that finishes before the wait begins still wakes it.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    *error = CodeError(static_cast<int>(GetLastError()));
    return nullptr;
  }
  return std::make_unique<EventWake>(event);
}

}  // namespace platform
