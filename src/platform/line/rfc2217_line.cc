#include "platform/line/rfc2217_line.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/line/net_socket.h"
#include "platform/line/telnet_codec.h"
#include "platform/line/telnet_words.h"
#include "platform/time/time_source.h"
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
  explicit Rfc2217Line(std::unique_ptr<NetSocket> socket) : socket_(std::move(socket)) {}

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
      long r = socket_->Receive(raw, std::min(room, sizeof raw));
      if (r == kNetWouldWait) break;
      if (r < 0) {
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
      long s = socket_->Send(out_.data() + sent_, Pending());
      if (s == kNetWouldWait) break;
      if (s < 0) {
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
    const bool input = !dead_ && in_.size() < kInputCap;
    const bool output = !dead_ && Pending() > 0;
    if (input == watchingInput_ && output == watchingOutput_) return;
    socket_->Watch(input, output);
    watchingInput_ = input;
    watchingOutput_ = output;
  }

  std::unique_ptr<NetSocket> socket_;
  ClientCodec codec_;
  Words ourWords_{"we send"};  // the negotiation in words, for the trace
  Words serverWords_{"server"};
  std::deque<uint8_t> in_;
  Bytes out_;
  size_t sent_ = 0;
  bool dead_ = false;
  bool stateSent_ = false;
  bool watchingInput_ = false;  // as last told to the socket, which starts out of the wait
  bool watchingOutput_ = false;
  uint64_t lookedAt_ = UINT64_MAX;  // the idle pass of the last read of the socket
  LineSettings settings_;  // 9600 8N1 until configured, as a tty line starts
  bool dtr_ = true;        // both raised at open, as on a tty
  bool rts_ = true;
};

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// Connects one address within the deadline; the socket, or nullptr with the reason in *why.
std::unique_ptr<NetSocket> ConnectOne(const NetAddresses& found, size_t index, uint32_t deadline,
                                      NetError* why) {
  std::unique_ptr<NetSocket> socket = StartConnect(found, index, why);
  if (!socket) return nullptr;
  NetConnect state = socket->Connected(why);
  if (state == NetConnect::kPending) {
    socket->Watch(false, true);
    for (;;) {
      state = socket->Connected(why);
      if (state != NetConnect::kPending) break;
      if (MsPassed(deadline)) {
        *why = NetTimedOut();
        state = NetConnect::kFailed;
        break;
      }
      IdleUntilMs(deadline);
    }
    socket->Watch(false, false);
  }
  if (state != NetConnect::kDone) return nullptr;
  return socket;
}

// The system's look-up blocks for as long as its resolver takes (10 s and more for one that
// does not answer) and cannot be interrupted, so it runs on a helper thread of its own; this
// thread waits for it in the idle wait, where a signal halts the run, and gives up at the
// deadline. The record is shared: whichever of the two lets it go last frees the result.
// Nothing else of the program runs on the helper.
struct PendingLookUp {
  std::mutex lock;
  bool done = false;
  std::unique_ptr<NetAddresses> found;
  NetError error;
  std::unique_ptr<ThreadWake> wake;  // set by the helper when it is done
};

enum class LookUpResult { kFound, kFailed, kTimedOut };

LookUpResult LookUp(const std::string& host, const std::string& port, uint32_t deadline,
                    std::unique_ptr<NetAddresses>* found, NetError* error) {
  auto pending = std::make_shared<PendingLookUp>();
  pending->wake = NewThreadWake(error);
  if (!pending->wake) return LookUpResult::kFailed;
  try {
    std::thread([pending, host, port] {
      NetError why;
      std::unique_ptr<NetAddresses> result = LookUpTcp(host, port, &why);
      std::lock_guard<std::mutex> hold(pending->lock);
      pending->found = std::move(result);
      pending->error = std::move(why);
      pending->done = true;
      pending->wake->Set();
    }).detach();
  } catch (const std::system_error& e) {
    // No thread to be had (memory or the process's threads used up): the open fails with the
    // system's reason.
    *error = NetError{OpenFailureKind::kOther, "the name's look-up could not start: " + e.code().message()};
    return LookUpResult::kFailed;
  }
  pending->wake->Watch(true);
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(pending->lock);
      if (pending->done) {
        pending->wake->Watch(false);
        *found = std::move(pending->found);  // the caller's now
        if (*found) return LookUpResult::kFound;
        *error = pending->error;
        return LookUpResult::kFailed;
      }
      if (MsPassed(deadline)) {
        // The helper still holds the record: its result is freed with it.
        pending->wake->Watch(false);
        return LookUpResult::kTimedOut;
      }
    }
    IdleUntilMs(deadline);  // a signal halts here; the helper is simply left behind
  }
}

}  // namespace

std::unique_ptr<SerialLine> OpenRfc2217Line(const std::string& name, std::string* error) {
  std::string host, port;
  if (!ParseRfc2217Name(name, &host, &port)) {
    Fail(error, name + ": not of the form rfc2217://HOST:PORT");
    return nullptr;
  }
  if (!NetReady()) {
    Fail(error, name + ": the network cannot be used");
    NoteOpenFailure(MakeOpenFailure(OpenFailureKind::kOther, name, "the network cannot be used"));
    return nullptr;
  }
  // One budget for the look-up and every address the name has, so a resolver that does not
  // answer or a dead host costs the time-out once.
  const uint32_t deadline = GetTickCount() + kRfc2217ConnectMs;
  std::unique_ptr<NetAddresses> found;
  NetError why;
  switch (LookUp(host, port, deadline, &found, &why)) {
    case LookUpResult::kTimedOut:
      Fail(error, name + ": the name's look-up did not answer in time");
      NoteOpenFailure(MakeOpenFailure(OpenFailureKind::kNoAnswer, name,
                                      "the name's look-up did not answer in time"));
      return nullptr;
    case LookUpResult::kFailed:
      Fail(error, host + ": " + why.text);
      NoteOpenFailure(MakeOpenFailure(why.kind, name, why.text));
      return nullptr;
    case LookUpResult::kFound:
      break;
  }
  std::unique_ptr<NetSocket> socket;
  // The time ran out before an address was tried to its end.
  why = NetError{OpenFailureKind::kNoAnswer, "no address"};
  for (size_t i = 0; i < found->Count() && !socket && !MsPassed(deadline); ++i)
    socket = ConnectOne(*found, i, deadline, &why);
  found.reset();
  if (!socket) {
    Fail(error, name + ": " + why.text);
    NoteOpenFailure(MakeOpenFailure(why.kind, name, why.text));
    return nullptr;
  }
  auto line = std::make_unique<Rfc2217Line>(std::move(socket));
  line->Negotiate();
  return line;
}

}  // namespace platform
