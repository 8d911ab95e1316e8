/*
 * Handles the client side of a telnet session with the com port option, purely on byte buffers;
 * the caller does the sending. Parser takes the input a byte at a time and hands data, option
 * verbs and subnegotiations to a Sink. ClientCodec's Handler is that Sink: it appends data, passes
 * verbs to Options, which appends the answers, and stores the modem state. Parser and Options
 * outlive a Feed call, so a sequence may be split across reads.
 */
#include "platform/line/telnet_codec.h"

namespace platform::telnet {

void Parser::Feed(const uint8_t* in, size_t n, Sink& sink) {
  for (size_t i = 0; i < n; ++i) Step(in[i], sink);
}

void Parser::Step(uint8_t b, Sink& sink) {
  switch (state_) {
    case State::kData:
      if (b == kIac)
        state_ = State::kAfterIac;
      else
        sink.OnData(b);
      return;
    case State::kAfterIac:
      state_ = State::kData;
      if (b == kIac) {
        // Tested before the verbs, since kIac (255) is also >= kWill: a doubled 255 is one data
        // byte.
        sink.OnData(kIac);
      } else if (b >= kWill) {
        verb_ = b;
        state_ = State::kVerb;
      } else if (b == kSb) {
        state_ = State::kSbOption;
      }
      // NOP, data mark, break, go ahead and the like carry nothing for a serial line.
      return;
    case State::kVerb:
      state_ = State::kData;
      sink.OnOption(verb_, b);
      return;
    case State::kSbOption:
      sbOption_ = b;
      sbLen_ = 0;
      state_ = State::kSbValue;
      return;
    case State::kSbValue:
      if (b == kIac) {
        state_ = State::kSbIac;
      } else if (sbLen_ < sb_.size()) {
        // Bytes beyond the buffer are dropped while parsing goes on, so an overlong value reaches
        // the sink cut to the size of sb_.
        sb_[sbLen_++] = b;
      }
      return;
    case State::kSbIac:
      if (b == kIac) {
        if (sbLen_ < sb_.size()) sb_[sbLen_++] = kIac;
        state_ = State::kSbValue;
      } else if (b == kSe) {
        state_ = State::kData;
        sink.OnSubneg(sbOption_, sb_.data(), sbLen_);
      } else {
        // A command inside a subnegotiation: the peer has abandoned it. Drop what was
        // collected and take the command as if it stood alone, so that an unterminated
        // subnegotiation cannot swallow the rest of the session's negotiation.
        state_ = State::kAfterIac;
        Step(b, sink);
      }
      return;
  }
}

// Sends only from kNo, so repeating a request that is open or granted adds nothing. DO concerns
// the peer's side of an option, WILL ours, and each side has its own state.
void Options::Request(uint8_t verb, uint8_t option, Bytes* out) {
  Q& q = verb == kDo ? peer_[option] : us_[option];
  if (q != Q::kNo) return;
  q = Q::kWantYes;
  out->insert(out->end(), {kIac, verb, option});
}

// WILL and WONT speak of the peer's side, DO and DONT of ours. A DO for an allowed option in kNo
// is answered WILL and leads to kYes; the same DO in kWantYes is the reply to our own WILL and
// gets no answer.
void Options::Receive(uint8_t verb, uint8_t option, Bytes* reply) {
  const bool aboutPeer = verb == kWill || verb == kWont;
  const bool enable = verb == kWill || verb == kDo;
  Q& q = aboutPeer ? peer_[option] : us_[option];
  const bool allowed = aboutPeer ? peerMay_[option] : weMay_[option];
  const uint8_t yes = aboutPeer ? kDo : kWill;
  const uint8_t no = aboutPeer ? kDont : kWont;
  auto answer = [&](uint8_t v) { reply->insert(reply->end(), {kIac, v, option}); };

  if (enable) {
    switch (q) {
      case Q::kNo:
        if (allowed) {
          q = Q::kYes;
          answer(yes);
        } else {
          answer(no);
        }
        break;
      case Q::kYes:
        break;  // already so: no answer, or the two sides would echo forever
      case Q::kWantNo:
        q = Q::kNo;
        break;
      case Q::kWantYes:
        q = Q::kYes;
        break;
    }
  } else {
    // Only an option that was on needs the acknowledgement; in kWantYes this is a refusal of our
    // request.
    if (q == Q::kYes) answer(no);
    q = Q::kNo;
  }
}

void EncodeData(const uint8_t* data, size_t n, Bytes* out) {
  for (size_t i = 0; i < n; ++i) {
    out->push_back(data[i]);
    if (data[i] == kIac) out->push_back(kIac);
  }
}

void EncodeComPort(uint8_t command, const uint8_t* value, size_t n, Bytes* out) {
  out->insert(out->end(), {kIac, kSb, kOptComPort});
  // Command and value are escaped, the frame is not: a bare 255 inside would be read as the start
  // of a telnet command.
  EncodeData(&command, 1, out);
  EncodeData(value, n, out);
  out->insert(out->end(), {kIac, kSe});
}

void EncodeComPort(uint8_t command, uint8_t value, Bytes* out) {
  EncodeComPort(command, &value, 1, out);
}

void EncodeBaud(uint8_t command, uint32_t baud, Bytes* out) {
  // Most significant byte first: 9600 is 0x2580, so the bytes are 0, 0, 0x25, 0x80.
  const uint8_t value[4] = {static_cast<uint8_t>(baud >> 24), static_cast<uint8_t>(baud >> 16),
                            static_cast<uint8_t>(baud >> 8), static_cast<uint8_t>(baud)};
  EncodeComPort(command, value, sizeof value, out);
}

// value must hold four bytes, already unescaped. The casts matter because a uint8_t is promoted to
// signed int, which 0x80 << 24 does not fit.
uint32_t DecodeBaud(const uint8_t* value) {
  return static_cast<uint32_t>(value[0]) << 24 | static_cast<uint32_t>(value[1]) << 16 |
         static_cast<uint32_t>(value[2]) << 8 | value[3];
}

std::bitset<256> ComPortSessionOptions() {
  std::bitset<256> set;
  set.set(kOptBinary);
  set.set(kOptSga);
  set.set(kOptComPort);
  return set;
}

// Routes the parser's findings for one Feed call.
class ClientCodec::Handler : public Sink {
 public:
  Handler(ClientCodec& codec, Bytes* data, Bytes* reply)
      : codec_(codec), data_(data), reply_(reply) {}
  void OnData(uint8_t byte) override { data_->push_back(byte); }
  void OnOption(uint8_t verb, uint8_t option) override {
    codec_.options_.Receive(verb, option, reply_);
  }
  void OnSubneg(uint8_t option, const uint8_t* value, size_t n) override {
    // The length check covers value[0] and value[1], both read below.
    if (option != kOptComPort || !codec_.ComPortActive() || n < 2) return;
    // Only the server's notification counts. Replies to settings are not waited for, and a
    // server that echoes our own codes back is answering nothing.
    if (value[0] == kServerReply + kNotifyModemstate) {
      codec_.modemState_ = value[1];
      codec_.modemKnown_ = true;
    }
  }

 private:
  ClientCodec& codec_;
  Bytes* data_;
  Bytes* reply_;
};

ClientCodec::ClientCodec() : options_(ComPortSessionOptions(), ComPortSessionOptions()) {}

void ClientCodec::Start(Bytes* out) {
  options_.Request(kWill, kOptBinary, out);
  options_.Request(kDo, kOptBinary, out);
  options_.Request(kWill, kOptSga, out);
  options_.Request(kDo, kOptSga, out);
  // Only our side is requested, yet ComPortActive accepts either, since a WILL from the peer is
  // allowed too.
  options_.Request(kWill, kOptComPort, out);
}

void ClientCodec::Feed(const uint8_t* in, size_t n, Bytes* data, Bytes* reply) {
  Handler handler(*this, data, reply);
  parser_.Feed(in, n, handler);
}

bool ClientCodec::ComPortActive() const {
  return options_.WeEnabled(kOptComPort) || options_.PeerEnabled(kOptComPort);
}

bool ClientCodec::ComPortAnswered() const {
  // A refusal counts as an answer too: it puts our side back to kNo.
  return ComPortActive() || !options_.WeAsked(kOptComPort);
}

}  // namespace platform::telnet
