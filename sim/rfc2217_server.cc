/*
 * Turns a TCP client's telnet stream into serial bytes and line settings for the simulated unit,
 * and the unit's bytes and modem lines back into telnet. ReadFromPc accepts a client when there is
 * none; otherwise it feeds received bytes one at a time to the Session, whose callbacks collect
 * data, queue answers and record the requested format, DTR and RTS. Service then carries DTR and
 * RTS to the unit and its line changes to the client. Output passes through Queue and then Flush,
 * which may drop the client and destroy the session, so nothing may touch the session after a
 * Flush without checking it.
 */
#include "rfc2217_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/trace.h"

namespace sim {

using namespace platform::telnet;

namespace {

constexpr size_t kOutputCap = 64 * 1024;        // a client that stops reading loses the rest
constexpr uint8_t kLines = 0x10 | 0x20 | 0x80;  // CTS, DSR, DCD

// Inverse of ParityValue for the five parities. The protocol's value for a question, 0, would also
// come out as 'N' here, so the caller checks the range before converting.
char ParityLetter(uint8_t v) {
  switch (v) {
    case kParityOdd:
      return 'O';
    case kParityEven:
      return 'E';
    case kParityMark:
      return 'M';
    case kParitySpace:
      return 'S';
    default:
      return 'N';
  }
}

uint8_t ParityValue(char c) {
  switch (c) {
    case 'O':
      return kParityOdd;
    case 'E':
      return kParityEven;
    case 'M':
      return kParityMark;
    case 'S':
      return kParitySpace;
    default:
      return kParityNone;
  }
}

// The delta bits of a modem state: CTS, DSR and DCD changed since the last one sent.
uint8_t Deltas(uint8_t was, uint8_t now) {
  uint8_t changed = was ^ now;
  return static_cast<uint8_t>(((changed & 0x10) ? 0x01 : 0) | ((changed & 0x20) ? 0x02 : 0) |
                              ((changed & 0x80) ? 0x08 : 0));
}

}  // namespace

// One client's telnet session: its negotiation, and the port settings it asks for.
class Rfc2217Transport::Session : public Sink {
 public:
  explicit Session(Rfc2217Transport& t)
      : t_(t), options_(ComPortSessionOptions(), ComPortSessionOptions()) {}

  // Telnet agrees each direction separately, hence both WILL and DO for binary. The requests are
  // only queued here; Accept flushes them once the session is in place.
  void Start() {
    Bytes b;
    options_.Request(kWill, kOptBinary, &b);
    options_.Request(kDo, kOptBinary, &b);
    options_.Request(kWill, kOptSga, &b);
    options_.Request(kDo, kOptComPort, &b);
    t_.Queue(b);
  }

  // Either direction is enough, because clients differ in which side they let announce the option.
  bool Active() const {
    return options_.PeerEnabled(kOptComPort) || options_.WeEnabled(kOptComPort);
  }

  // Takes one byte from the client; a data byte goes to *data.
  void Take(uint8_t byte, Bytes* data) {
    // The parser reports through callbacks that have no room for a destination, so data_ lends
    // them one for the length of this call. OnData must not run outside it.
    data_ = data;
    parser_.Feed(&byte, 1, *this);
    data_ = nullptr;
  }

  void OnData(uint8_t byte) override { data_->push_back(byte); }
  void OnOption(uint8_t verb, uint8_t option) override {
    Bytes reply;
    options_.Receive(verb, option, &reply);
    t_.Queue(reply);
  }
  void OnSubneg(uint8_t option, const uint8_t* v, size_t n) override {
    // Commands are ignored until the option has been agreed, and an empty one has no command byte
    // to read.
    if (option != kOptComPort || !Active() || n < 1) return;
    const uint8_t cmd = v[0];
    // A missing value reads as 0, which the size and parity commands treat as a question: nothing
    // changes and the current setting is the answer.
    const uint8_t value = n >= 2 ? v[1] : 0;
    Bytes r;
    const uint8_t reply = static_cast<uint8_t>(cmd + kServerReply);
    const LineFormat f = Current();
    switch (cmd) {
      case kSignature:
        EncodeComPort(reply, reinterpret_cast<const uint8_t*>("vtsim"), 5, &r);
        break;
      case kSetBaudrate:
        // The rate takes four bytes after the command, most significant first: 00 00 04 B0 is
        // 1200. A rate of 0 or a short command changes nothing. The answer is read after the
        // change, so it names the new rate even while that rate is still pending.
        if (n >= 5 && DecodeBaud(v + 1) != 0) ChangeFormat(f, &LineFormat::baud, DecodeBaud(v + 1));
        EncodeBaud(reply, Current().baud, &r);
        break;
      case kSetDatasize:
        if (value >= 5 && value <= 8) ChangeFormat(f, &LineFormat::dataBits, value);
        EncodeComPort(reply, Current().dataBits, &r);
        break;
      case kSetParity:
        if (value >= kParityNone && value <= kParitySpace)
          ChangeFormat(f, &LineFormat::parity, ParityLetter(value));
        EncodeComPort(reply, ParityValue(Current().parity), &r);
        break;
      case kSetStopsize:
        if (value == kStop1 || value == kStop2)
          ChangeFormat(f, &LineFormat::stopBits, static_cast<uint8_t>(value));
        EncodeComPort(reply, Current().stopBits == 2 ? kStop2 : kStop1, &r);
        break;
      case kSetControl:
        EncodeComPort(reply, Control(value), &r);
        break;
      case kNotifyLinestate:
        EncodeComPort(reply, 0, &r);
        break;
      case kNotifyModemstate:  // a client asking for the lines now
        // The lines as Service last read them, without delta bits; sentLines_ stays as it is, so a
        // change not yet notified still goes out.
        EncodeComPort(reply, static_cast<uint8_t>(lines_ & modemMask_), &r);
        break;
      case kFlowSuspend:
      case kFlowResume:
        EncodeComPort(reply, nullptr, 0, &r);
        break;
      case kSetLinestateMask:
        EncodeComPort(reply, value, &r);
        break;
      case kSetModemstateMask:
        // Takes effect at the next Service. A line that changed while masked still differs from
        // sentLines_, so unmasking it sends a notification then.
        modemMask_ = value;
        EncodeComPort(reply, value, &r);
        break;
      case kPurgeData:  // nothing waits here: bytes go straight on
        EncodeComPort(reply, value, &r);
        break;
      default:
        return;  // not a client's command; no answer
    }
    t_.Queue(r);
  }

  // SET-CONTROL: the answer is the state after the request.
  uint8_t Control(uint8_t value) {
    switch (value) {
      case 0:
      case 1:
      case 2:
      case 3:
        return kControlNoFlow;  // flow control is always off
      case 4:
      case 5:
      case 6:
        return 6;  // break: off
      case 7:
        return dtr_ ? kControlDtrOn : kControlDtrOff;
      case kControlDtrOn:
      case kControlDtrOff:
        dtr_ = value == kControlDtrOn;
        // Stored in the transport, not applied here: the parser has no unit at hand, and Service
        // compares this with the unit's own state.
        t_.dtrWanted_ = dtr_;
        return value;
      case 10:
        return rts_ ? kControlRtsOn : kControlRtsOff;
      case kControlRtsOn:
      case kControlRtsOff:
        rts_ = value == kControlRtsOn;
        t_.rtsWanted_ = rts_;
        return value;
      default:
        return value <= 13 ? 14 : value;  // inbound flow control: none
    }
  }

  // The format the client believes in: the pending one if there is one, otherwise the one in
  // force.
  LineFormat Current() const { return pendingFormat_ ? *pendingFormat_ : t_.format_; }

  // Changes one field of a copy of the current format, so the other settings are kept. Asking for
  // what is already in force leaves nothing pending, and so does not interrupt the parse.
  template <typename T, typename V>
  void ChangeFormat(LineFormat f, T LineFormat::*field, V value) {
    f.*field = static_cast<T>(value);
    if (f != t_.format_ || pendingFormat_) pendingFormat_ = f;
  }

  // The unit's DSR, CTS and DCD go out when they change, and once when the option comes up.
  void Service(Unit& unit, uint64_t nowUs) {
    // Read before the option check, so that the lines are already known when the option comes up.
    lines_ = unit.ModemStatusAt(nowUs) & kLines;
    if (!Active()) return;
    if (!notified_ || ((lines_ ^ sentLines_) & modemMask_)) {
      uint8_t value = static_cast<uint8_t>((lines_ | Deltas(sentLines_, lines_)) & modemMask_);
      // The first notification has no earlier one to compare with, so it carries the states alone.
      // Later ones add the deltas: CTS going on with DSR steady on gives 0x30 | 0x01 = 0x31 under
      // a full mask.
      if (!notified_) value = lines_ & modemMask_;
      Bytes b;
      EncodeComPort(kServerReply + kNotifyModemstate, value, &b);
      t_.Queue(b);
      sentLines_ = lines_;
      notified_ = true;
    }
  }

  // A line format asked for after data that was sent in the old one.
  std::optional<LineFormat> pendingFormat_;

 private:
  Rfc2217Transport& t_;
  Parser parser_;
  Options options_;
  Bytes* data_ = nullptr;
  bool dtr_ = false, rts_ = false;
  uint8_t modemMask_ = 0xFF;
  uint8_t lines_ = 0;
  uint8_t sentLines_ = 0;
  bool notified_ = false;
};

std::unique_ptr<Rfc2217Transport> Rfc2217Transport::Create(const std::string& where,
                                                           bool logControl, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return nullptr;
  };
  std::string host = "127.0.0.1", port = where;
  // The last colon splits host from port, so the colons inside a bracketed IPv6 address do no
  // harm: "[::1]:2217" gives "::1" and "2217". Without a colon the whole text is the port.
  size_t colon = where.rfind(':');
  if (colon != std::string::npos) {
    host = where.substr(0, colon);
    port = where.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
  }
  // The order matters: only digits, and at most five of them, reach std::stoi, which would throw
  // on anything else or on a number too large. "70000" passes the length test and fails the range
  // test.
  if (host.empty() || port.empty() || port.find_first_not_of("0123456789") != std::string::npos ||
      port.size() > 5 || std::stoi(port) > 65535)
    return fail("--rfc2217 needs [HOST:]PORT, not " + where);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) return fail(host + ": " + gai_strerror(rc));

  std::unique_ptr<Rfc2217Transport> t(new Rfc2217Transport());
  t->logControl_ = logControl;
  std::string why = "no address";
  // Takes the first address that can be bound and listened on. If none can, the reason reported is
  // that of the last one tried.
  for (addrinfo* ai = found; ai && t->listen_ < 0; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || listen(fd, 4) != 0) {
      // Saved before close, which may overwrite errno.
      why = std::strerror(errno);
      if (fd >= 0) close(fd);
      continue;
    }
    t->listen_ = fd;
  }
  freeaddrinfo(found);
  if (t->listen_ < 0) return fail(host + ":" + port + ": " + why);

  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  // Asks the socket itself, since port 0 lets the system choose and the name must show the port
  // chosen.
  getsockname(t->listen_, reinterpret_cast<sockaddr*>(&bound), &len);
  char text[INET6_ADDRSTRLEN] = {};
  int boundPort = 0;
  if (bound.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&bound);
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    boundPort = ntohs(a->sin6_port);
    t->name_ = "rfc2217://[" + std::string(text) + "]:" + std::to_string(boundPort);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&bound);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    boundPort = ntohs(a->sin_port);
    t->name_ = "rfc2217://" + std::string(text) + ":" + std::to_string(boundPort);
  }
  return t;
}

Rfc2217Transport::~Rfc2217Transport() {
  Drop();
  if (listen_ >= 0) close(listen_);
}

void Rfc2217Transport::AddPollFds(std::vector<pollfd>& fds) {
  if (client_ < 0) {
    fds.push_back({listen_, POLLIN, 0});  // the next client waits its turn in the backlog
    return;
  }
  // POLLOUT is asked for only while output waits; a socket with room is nearly always writable,
  // and poll would otherwise return at once every time.
  fds.push_back({client_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0});
}

void Rfc2217Transport::Accept() {
  int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  int one = 1;
  // The unit's bytes are sent singly; without this, TCP could hold small writes back and spoil
  // their timing.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  client_ = fd;
  connectedAt_ = std::chrono::steady_clock::now();
  heardFromClient_ = false;
  format_ = LineFormat{};  // a new client finds the port at 9600 8N1
  session_ = std::make_unique<Session>(*this);
  session_->Start();
  Flush();
}

// Also runs with no client. Waiting output is discarded so that it cannot reach the next client,
// while the wanted DTR and RTS stay for Service to deliver.
void Rfc2217Transport::Drop() {
  if (client_ >= 0) close(client_);
  client_ = -1;
  session_.reset();
  out_.clear();
}

// Returns the number of data bytes, and 0 for a new client, a quiet line or a hang-up, never a
// negative value. Data parsed before a hang-up in the same call is still returned.
int Rfc2217Transport::ReadFromPc(uint8_t* buf, int max) {
  if (client_ < 0) {
    Accept();
    return 0;
  }
  if (session_->pendingFormat_) {  // the data sent before it has gone to the unit
    format_ = *session_->pendingFormat_;
    session_->pendingFormat_.reset();
  }
  Bytes data;
  // Parsing stops at a format change that follows data. If "AB", a change to 1200 and "CD" arrive
  // together at 9600, this call returns "AB" with 9600 in force, and "CD" stays in raw_. The next
  // call puts 1200 in force first, then returns "CD".
  while (static_cast<int>(data.size()) < max) {
    if (rawAt_ == raw_.size()) {
      raw_.resize(static_cast<size_t>(max));
      ssize_t r = recv(client_, raw_.data(), raw_.size(), MSG_DONTWAIT);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        raw_.clear();
        rawAt_ = 0;
        if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) Drop();
        break;
      }
      raw_.resize(static_cast<size_t>(r));
      rawAt_ = 0;
      heardFromClient_ = true;
    }
    session_->Take(raw_[rawAt_++], &data);
    if (session_->pendingFormat_) {
      if (!data.empty()) break;  // those bytes go in the old format first
      // No data came before the change in this call, so it can take effect at once and parsing
      // goes on.
      format_ = *session_->pendingFormat_;
      session_->pendingFormat_.reset();
    }
  }
  Flush();
  std::copy(data.begin(), data.end(), buf);
  return static_cast<int>(data.size());
}

void Rfc2217Transport::SendToPc(uint8_t byte) {
  if (client_ < 0) return;  // nobody connected: the byte is lost, as on an open line
  Bytes b;
  EncodeData(&byte, 1, &b);
  Queue(b);
  Flush();
}

void Rfc2217Transport::Service(Unit& unit, uint64_t nowUs) {
  // The client's DTR and RTS reach the unit, also after the client has gone.
  if (dtrWanted_ && unit.Dtr() != *dtrWanted_) {
    unit.SetDtr(*dtrWanted_, nowUs);
    if (logControl_)
      std::fputs(platform::TraceLine(nowUs, "line", *dtrWanted_ ? "DTR on" : "DTR off").c_str(),
                 stderr);
  }
  if (rtsWanted_ && unit.Rts() != *rtsWanted_) {
    unit.SetRts(*rtsWanted_, nowUs);
    if (logControl_)
      std::fputs(platform::TraceLine(nowUs, "line", *rtsWanted_ ? "RTS on" : "RTS off").c_str(),
                 stderr);
  }
  // A client that connected and said nothing holds the one place: the next waits behind it.
  if (client_ >= 0 && !heardFromClient_ &&
      std::chrono::steady_clock::now() - connectedAt_ >= std::chrono::milliseconds(kSilentClientMs)) {
    if (logControl_)
      std::fputs(platform::TraceLine(nowUs, "run",
                                     "client dropped: no byte in " +
                                         std::to_string(kSilentClientMs / 1000) + " s")
                     .c_str(),
                 stderr);
    Drop();
  }
  if (!session_) return;
  session_->Service(unit, nowUs);
  Flush();
}

// The silence limit runs on the steady clock, so the time left is converted to an offset from
// nowUs: a client silent for 4 s gives nowUs + 6000000. An overdue one gives nowUs itself.
uint64_t Rfc2217Transport::NextServiceUs(uint64_t nowUs) {
  if (client_ < 0 || heardFromClient_) return kNeverUs;
  auto left = connectedAt_ + std::chrono::milliseconds(kSilentClientMs) -
              std::chrono::steady_clock::now();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
  return nowUs + static_cast<uint64_t>(us > 0 ? us : 0);
}

void Rfc2217Transport::Queue(const Bytes& bytes) {
  // All or nothing: adding part of a telnet sequence would make the client misread what follows.
  if (out_.size() + bytes.size() > kOutputCap) return;
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void Rfc2217Transport::Flush() {
  while (client_ >= 0 && !out_.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error, handled below by dropping
    // the client, instead of a SIGPIPE that would end the process.
    ssize_t s = send(client_, out_.data(), out_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (s < 0 && errno == EINTR) continue;
    if (s < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (s <= 0) {
      Drop();
      return;
    }
    // A send may take only part; the rest keeps its order and goes out on a later call.
    out_.erase(out_.begin(), out_.begin() + s);
  }
}

}  // namespace sim
