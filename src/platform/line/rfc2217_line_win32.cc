// The RFC 2217 client over Winsock: the same codec and queues as on the other systems; the
// socket is non-blocking and, having no descriptor to poll, is looked at on each idle pass.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/line/rfc2217_line.h"
#include "platform/system_error_win32.h"
#include "platform/time/wait_handles_win32.h"
#include "platform/line/telnet_codec.h"
#include "platform/line/telnet_words.h"
#include "platform/time/time_source.h"
#include "platform/time/wait_registry.h"
#include "platform/trace.h"

namespace platform {
namespace {

using namespace telnet;

constexpr size_t kInputCap = 64 * 1024;   // received data not yet read
constexpr size_t kOutputCap = 16 * 1024;  // encoded bytes not yet taken by the socket
constexpr size_t kControlRoom = 512;      // kept free of data for settings and answers
// At most this many reads of the socket between two idle waits: a server that only negotiates,
// or one that streams without pause, cannot hold a read loop inside the line.
constexpr int kReadsPerPump = 16;
// How long the open waits for the server to answer our offer of the com port option. A
// server that refuses or never answers is still used, as a plain byte pipe without line
// settings or modem lines.
constexpr uint32_t kNegotiateMs = 1000;
constexpr uint8_t kModemMask = kModemCts | kModemDsr | kModemDcd;
// What the server is asked to report: the three lines and their change bits. Servers that
// notify only on a change bit that the mask lets through need the latter.
constexpr uint8_t kNotifyMask = kModemMask | 0x01 | 0x02 | 0x08;

bool MsPassed(uint32_t deadline) { return static_cast<int32_t>(GetTickCount() - deadline) >= 0; }

class Rfc2217Line : public SerialLine {
 public:
  explicit Rfc2217Line(SOCKET s) : fd_(s), id_(NewPolledLineId()) {}

  ~Rfc2217Line() override {
    if (watched_) UnwatchFd(id_);
    closesocket(fd_);
  }

  // Offers our options, then waits a little for the server to take up the com port option,
  // so that the line settings reach it before the first data byte.
  void Negotiate() {
    Bytes offers;
    codec_.Start(&offers);
    Queue(offers);
    const uint32_t deadline = GetTickCount() + kNegotiateMs;
    Pump();
    while (!codec_.ComPortAnswered() && !dead_ && !MsPassed(deadline)) {
      IdleUntilMs(deadline);
      Pump();
    }
  }

  void Configure(const LineSettings& s) override {
    settings_ = s;
    SendSettings();
    Pump();
  }
  LineSettings Settings() const override { return settings_; }

  int Read(uint8_t* buf, int max) override {
    Pump();
    size_t n = std::min(in_.size(), static_cast<size_t>(std::max(max, 0)));
    std::copy_n(in_.begin(), n, buf);
    in_.erase(in_.begin(), in_.begin() + static_cast<long>(n));
    UpdateWatch();
    return static_cast<int>(n);
  }

  int Write(const uint8_t* buf, int n) override {
    Pump();
    if (dead_) return n;  // the peer has gone: what is written goes nowhere
    int accepted = 0;
    Bytes wire;
    while (accepted < n && Pending() + wire.size() + 2 <= kOutputCap - kControlRoom) {
      EncodeData(buf + accepted, 1, &wire);
      ++accepted;
    }
    Queue(wire);
    Pump();
    return accepted;
  }

  int InputCount() override {
    Pump();
    return static_cast<int>(in_.size());
  }
  int OutputCount() override {
    Pump();
    return static_cast<int>(Pending());
  }

  void SetDTR(bool on) override {
    dtr_ = on;
    SendControl(on ? kControlDtrOn : kControlDtrOff);
    Pump();
  }
  void SetRTS(bool on) override {
    rts_ = on;
    SendControl(on ? kControlRtsOn : kControlRtsOff);
    Pump();
  }
  uint8_t ModemStatus() override {
    Pump();
    return codec_.ModemState() & kModemMask;
  }

  void PurgeInput() override {
    Pump();
    in_.clear();
    SendComPort(kPurgeData, kPurgeReceive);
    Pump();
  }
  // What the socket has not taken yet stays queued: settings and answers travel in the same
  // stream as data and must not be lost. The server drops what it holds for the port.
  void PurgeOutput() override {
    SendComPort(kPurgeData, kPurgeTransmit);
    Pump();
  }

 private:
  size_t Pending() const { return out_.size() - sent_; }

  // Adds encoded bytes to the outgoing queue; what does not fit is dropped, so a peer that
  // stops reading cannot make the queue grow.
  void Queue(const Bytes& bytes) {
    if (dead_ || Pending() + bytes.size() > kOutputCap) return;
    if (TraceOn()) ourWords_.Feed(bytes.data(), bytes.size());
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }

  void SendComPort(uint8_t command, uint8_t value) {
    if (!codec_.ComPortActive()) return;  // sent with the rest once the server agrees
    Bytes b;
    EncodeComPort(command, value, &b);
    Queue(b);
  }
  void SendControl(uint8_t value) { SendComPort(kSetControl, value); }

  void SendSettings() {
    if (!codec_.ComPortActive()) return;
    Bytes b;
    EncodeBaud(kSetBaudrate, settings_.baud, &b);
    EncodeComPort(kSetDatasize, settings_.dataBits, &b);
    uint8_t parity = kParityNone;
    switch (settings_.parity) {
      case 'O':
        parity = kParityOdd;
        break;
      case 'E':
        parity = kParityEven;
        break;
      case 'M':
        parity = kParityMark;
        break;
      case 'S':
        parity = kParitySpace;
        break;
      default:
        break;
    }
    EncodeComPort(kSetParity, parity, &b);
    EncodeComPort(kSetStopsize, settings_.stopBits == 2 ? kStop2 : kStop1, &b);
    Queue(b);
  }

  // Everything the port is set to, once the server has agreed to hear it. Replies are not
  // awaited: some servers send none (SET-CONTROL on a port without modem control).
  void SendState() {
    SendSettings();
    SendControl(kControlNoFlow);
    SendControl(dtr_ ? kControlDtrOn : kControlDtrOff);
    SendControl(rts_ ? kControlRtsOn : kControlRtsOff);
    SendComPort(kSetModemstateMask, kNotifyMask);
  }

  // Moves what can move without waiting: queued bytes out, arrived bytes in. The socket is
  // read once between idle waits, as a tty line reads its device: a byte that comes later
  // wakes the next wait at once, and the work of one pass stays bounded however fast the
  // peer sends.
  void Pump() {
    if (dead_) return;
    Flush();
    const uint64_t pass = IdlePasses();
    if (pass == lookedAt_) return;
    lookedAt_ = pass;
    for (int i = 0; i < kReadsPerPump && !dead_; ++i) {
      size_t room = kInputCap - in_.size();
      if (room == 0) break;
      uint8_t raw[4096];
      int r = recv(fd_, reinterpret_cast<char*>(raw), static_cast<int>(std::min(room, sizeof raw)), 0);
      if (r < 0 && WSAGetLastError() == WSAEWOULDBLOCK) break;
      if (r <= 0) {
        Hangup();
        break;
      }
      if (TraceOn()) serverWords_.Feed(raw, static_cast<size_t>(r));
      Bytes data, reply;
      codec_.Feed(raw, static_cast<size_t>(r), &data, &reply);  // data never exceeds r
      in_.insert(in_.end(), data.begin(), data.end());
      Queue(reply);
      if (!stateSent_ && codec_.ComPortActive()) {
        stateSent_ = true;
        SendState();
      }
    }
    Flush();
    UpdateWatch();
  }

  void Flush() {
    while (!dead_ && Pending() > 0) {
      int s = send(fd_, reinterpret_cast<const char*>(out_.data() + sent_),
                   static_cast<int>(std::min<size_t>(Pending(), 1 << 20)), 0);
      if (s < 0 && WSAGetLastError() == WSAEWOULDBLOCK) break;
      if (s <= 0) {
        Hangup();
        return;
      }
      sent_ += static_cast<size_t>(s);
    }
    if (sent_ == out_.size()) {
      out_.clear();
      sent_ = 0;
    } else if (sent_ > kOutputCap / 2) {
      out_.erase(out_.begin(), out_.begin() + static_cast<long>(sent_));
      sent_ = 0;
    }
  }

  // The peer has closed or the connection broke: reads find what had arrived and then
  // nothing, writes go nowhere, and the socket leaves the idle wait so that it cannot spin.
  void Hangup() {
    dead_ = true;
    out_.clear();
    sent_ = 0;
    UpdateWatch();
  }

  // Wakes the idle wait for input while there is room for it, and for output while some waits.
  void UpdateWatch() {
    short events = 0;
    if (!dead_) {
      if (in_.size() < kInputCap) events |= 1;
      if (Pending() > 0) events |= 4;
    }
    if (events == watchedEvents_ && (watched_ || events == 0)) return;
    if (events == 0) {
      UnwatchFd(id_);
      watched_ = false;
    } else {
      WatchFd(id_, events);
      watched_ = true;
    }
    watchedEvents_ = events;
  }

  SOCKET fd_;
  int id_;  // the line's place in the idle wait
  ClientCodec codec_;
  Words ourWords_{"we send"};  // the negotiation in words, for the trace
  Words serverWords_{"server"};
  std::deque<uint8_t> in_;
  Bytes out_;
  size_t sent_ = 0;
  bool dead_ = false;
  bool stateSent_ = false;
  bool watched_ = false;
  short watchedEvents_ = 0;
  uint64_t lookedAt_ = UINT64_MAX;  // the idle pass of the last read of the socket
  LineSettings settings_;  // 9600 8N1 until configured, as a tty line starts
  bool dtr_ = true;        // both raised at open, as on a tty
  bool rts_ = true;
};

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

bool SocketsReady() {
  static bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

// Connects one address within the deadline; the socket, or INVALID_SOCKET with the reason
// (and its code in *code).
SOCKET ConnectOne(const addrinfo* ai, uint32_t deadline, std::string* why, int* code) {
  SOCKET s = socket(ai->ai_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    *why = SystemErrorText(static_cast<unsigned long>(WSAGetLastError()));
    return INVALID_SOCKET;
  }
  u_long nonBlocking = 1;
  ioctlsocket(s, static_cast<long>(FIONBIO), &nonBlocking);
  int err = 0;
  if (connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
    err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) {
      const int id = NewPolledLineId();
      WatchFd(id, 4);
      for (;;) {
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval now{0, 0};  // a look, not a wait
        if (select(0, nullptr, &writable, &failed, &now) > 0) {
          int len = sizeof err;
          err = 0;
          if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
            err = WSAGetLastError();
          if (err == 0 && FD_ISSET(s, &failed)) err = WSAECONNREFUSED;
          break;
        }
        if (MsPassed(deadline)) {
          err = WSAETIMEDOUT;
          break;
        }
        IdleUntilMs(deadline);
      }
      UnwatchFd(id);
    }
  }
  if (err != 0) {
    *why = SystemErrorText(static_cast<unsigned long>(err));
    *code = err;
    closesocket(s);
    return INVALID_SOCKET;
  }
  BOOL one = TRUE;  // single command bytes must not wait for company
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return s;
}

// The name's look-up, which can hang on a resolver that does not answer, runs on a helper
// thread; the caller waits for it in the idle wait (where Ctrl-C halts the run) and gives up at
// the deadline. The record is shared: whichever of the two lets it go last frees the result.
struct PendingLookUp {
  std::mutex lock;
  bool done = false;
  int rc = 0;
  addrinfo* found = nullptr;
  HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // set when the helper is done
  ~PendingLookUp() {
    if (found) freeaddrinfo(found);
    if (wake) CloseHandle(wake);
  }
};

constexpr int kLookUpTimedOut = -100000;  // not one of getaddrinfo's codes

int LookUp(const std::string& host, const std::string& port, const addrinfo& hints,
           uint32_t deadline, addrinfo** found) {
  auto pending = std::make_shared<PendingLookUp>();
  if (pending->wake == nullptr) return static_cast<int>(GetLastError());
  std::thread([pending, host, port, hints] {
    addrinfo* result = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &result);
    std::lock_guard<std::mutex> hold(pending->lock);
    pending->rc = rc;
    pending->found = result;
    pending->done = true;
    SetEvent(pending->wake);
  }).detach();
  WatchHandle(pending->wake);
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(pending->lock);
      if (pending->done || MsPassed(deadline)) {
        UnwatchHandle(pending->wake);
        if (!pending->done) return kLookUpTimedOut;  // the helper still holds the record
        *found = pending->found;
        pending->found = nullptr;  // the caller's now
        return pending->rc;
      }
    }
    IdleUntilMs(deadline);  // Ctrl-C halts here; the helper is simply left behind
  }
}

}  // namespace

std::unique_ptr<SerialLine> OpenRfc2217Line(const std::string& name, std::string* error) {
  std::string host, port;
  if (!ParseRfc2217Name(name, &host, &port)) {
    Fail(error, name + ": not of the form rfc2217://HOST:PORT");
    return nullptr;
  }
  if (!SocketsReady()) {
    Fail(error, name + ": the network cannot be used");
    return nullptr;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  // One budget for the look-up and every address the name has, so a resolver that does not
  // answer or a dead host costs the time-out once.
  const uint32_t deadline = GetTickCount() + kRfc2217ConnectMs;
  addrinfo* found = nullptr;
  int rc = LookUp(host, port, hints, deadline, &found);
  if (rc == kLookUpTimedOut) {
    Fail(error, name + ": the name's look-up did not answer in time");
    NoteOpenError(name, WSAETIMEDOUT);
    return nullptr;
  }
  if (rc != 0) {
    Fail(error, host + ": " + SystemErrorText(static_cast<unsigned long>(rc)));
    NoteOpenError(name, static_cast<unsigned long>(rc));
    return nullptr;
  }
  SOCKET fd = INVALID_SOCKET;
  std::string why = "no address";
  int code = WSAETIMEDOUT;  // the time ran out before an address was tried to its end
  for (addrinfo* ai = found; ai && fd == INVALID_SOCKET && !MsPassed(deadline); ai = ai->ai_next)
    fd = ConnectOne(ai, deadline, &why, &code);
  freeaddrinfo(found);
  if (fd == INVALID_SOCKET) {
    NoteOpenError(name, static_cast<unsigned long>(code));
    Fail(error, name + ": " + why);
    return nullptr;
  }
  auto line = std::make_unique<Rfc2217Line>(fd);
  line->Negotiate();
  return line;
}

}  // namespace platform
