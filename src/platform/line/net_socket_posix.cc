/*
 * Makes TCP connections and moves bytes over them through POSIX sockets without blocking; only the
 * name look-up waits, inside getaddrinfo. A look-up yields an address list, StartConnect opens a
 * socket for one entry, and Connected is asked again until the attempt has ended, after which
 * bytes can be sent and received. Waiting itself is left to the wait registry, where sockets and
 * the wake pipe's read end are entered by descriptor.
 */
#include "platform/line/net_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/time/wait_registry.h"

namespace platform {
namespace {

NetError ErrnoError(int err) {
  return NetError{err == ECONNREFUSED ? OpenFailureKind::kRefused
                  : err == ETIMEDOUT  ? OpenFailureKind::kNoAnswer
                                      : OpenFailureKind::kOther,
                  std::strerror(err)};
}

// For EAI_SYSTEM the reason is in errno, so this must run straight after getaddrinfo, before
// another call overwrites it.
NetError LookUpError(int rc) {
  // The system's own reason ("Too many open files"), not the resolver's "System error".
  if (rc == EAI_SYSTEM) return ErrnoError(errno);
  // A temporary resolver failure (EAI_AGAIN) counts as an unknown name too, while EAI_MEMORY, say,
  // gives kOther.
  bool unknown = rc == EAI_NONAME || rc == EAI_FAIL || rc == EAI_AGAIN;
  return NetError{unknown ? OpenFailureKind::kNameNotFound : OpenFailureKind::kOther,
                  gai_strerror(rc)};
}

class PosixAddresses : public NetAddresses {
 public:
  // Takes over the list, which the destructor frees.
  explicit PosixAddresses(addrinfo* list) : list_(list) {
    for (const addrinfo* ai = list_; ai; ai = ai->ai_next) ++count_;
  }
  ~PosixAddresses() override { freeaddrinfo(list_); }
  size_t Count() const override { return count_; }
  // Index 0 is the list's head; an index of Count() or more gives nullptr.
  const addrinfo* At(size_t index) const {
    const addrinfo* ai = list_;
    while (ai && index-- > 0) ai = ai->ai_next;
    return ai;
  }

 private:
  addrinfo* list_;
  size_t count_ = 0;
};

class PosixSocket : public NetSocket {
 public:
  PosixSocket(int fd, bool connecting) : fd_(fd), connecting_(connecting) {}
  ~PosixSocket() override {
    // Leaves the registry before closing, since the system may give the same number to the next
    // descriptor opened.
    UnwatchFd(fd_);
    close(fd_);
  }

  NetConnect Connected(NetError* error) override {
    if (!connecting_) return NetConnect::kDone;
    pollfd p{fd_, POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0) return NetConnect::kPending;  // a look, not a wait
    // The outcome is reported once: after kFailed the socket is to be dropped, as a further call
    // would answer kDone.
    connecting_ = false;
    int err = 0;
    socklen_t len = sizeof err;
    // Writable means only that the attempt has ended; SO_ERROR tells how, 0 for connected or, for
    // example, ECONNREFUSED.
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) {
      *error = ErrnoError(err);
      return NetConnect::kFailed;
    }
    NoDelay();
    return NetConnect::kDone;
  }

  long Send(const uint8_t* data, size_t n) override {
    for (;;) {
      // Without MSG_NOSIGNAL, sending on a broken connection would raise SIGPIPE, which by default
      // ends the process.
      ssize_t s = send(fd_, data, n, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (s > 0) return static_cast<long>(s);
      if (s < 0 && errno == EINTR) continue;
      if (s < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kNetWouldWait;
      return kNetGone;
    }
  }

  long Receive(uint8_t* buf, size_t max) override {
    for (;;) {
      ssize_t r = recv(fd_, buf, max, MSG_DONTWAIT);
      if (r > 0) return static_cast<long>(r);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kNetWouldWait;
      // Reached on an error or on 0, the peer's orderly close. A max of 0 would also give 0, so
      // callers must ask for at least one byte.
      return kNetGone;
    }
  }

  void Watch(bool input, bool output) override {
    short events = 0;
    if (input) events |= POLLIN;
    if (output) events |= POLLOUT;
    if (events == 0)
      UnwatchFd(fd_);
    else
      WatchFd(fd_, events);
  }

  void NoDelay() {
    int one = 1;  // single command bytes must not wait for company
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }

 private:
  int fd_;
  bool connecting_;
};

// A pipe the helper writes one byte to.
class PipeWake : public ThreadWake {
 public:
  explicit PipeWake(const int fds[2]) : read_(fds[0]), write_(fds[1]) {}
  ~PipeWake() override {
    close(read_);
    close(write_);
  }
  void Set() override {
    char c = 1;
    // The byte is not read back, so the read end stays readable and a Set that comes before
    // Watch(true) still ends the wait.
    ssize_t ignored = write(write_, &c, 1);
    (void)ignored;
  }
  void Watch(bool on) override {
    if (on)
      WatchFd(read_, POLLIN);
    else
      UnwatchFd(read_);
  }

 private:
  int read_;
  int write_;
};

}  // namespace

bool NetReady() { return true; }

std::unique_ptr<NetAddresses> LookUpTcp(const std::string& host, const std::string& port,
                                        NetError* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port must be digits; a service name such as "http" is refused rather than looked up.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    *error = LookUpError(rc);
    return nullptr;
  }
  return std::make_unique<PosixAddresses>(found);
}

std::unique_ptr<NetSocket> StartConnect(const NetAddresses& found, size_t index,
                                        NetError* error) {
  // The cast relies on the addresses coming from LookUpTcp, and index must be below Count().
  const addrinfo* ai = static_cast<const PosixAddresses&>(found).At(index);
  int fd = socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = ErrnoError(errno);
    return nullptr;
  }
  if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
    auto socket = std::make_unique<PosixSocket>(fd, false);
    socket->NoDelay();
    return socket;
  }
  // Kept at once, because close below may change errno.
  int err = errno;
  if (err == EINPROGRESS) return std::make_unique<PosixSocket>(fd, true);
  *error = ErrnoError(err);
  close(fd);
  return nullptr;
}

NetError NetTimedOut() { return ErrnoError(ETIMEDOUT); }

std::unique_ptr<ThreadWake> NewThreadWake(NetError* error) {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    *error = ErrnoError(errno);
    return nullptr;
  }
  return std::make_unique<PipeWake>(fds);
}

}  // namespace platform
