// The telnet stream under an RFC 2217 port: the parser that splits what a peer sends into data,
// option negotiation and subnegotiations, the option bookkeeping that keeps both sides from
// negotiating in circles, the encoder, and the client's view of a com port server on top.
// Pure: no I/O, no clock. Nothing a peer sends can make any of it grow.
#pragma once
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::telnet {

using Bytes = std::vector<uint8_t>;

// Telnet commands.
constexpr uint8_t kSe = 240;
constexpr uint8_t kNop = 241;
constexpr uint8_t kSb = 250;
constexpr uint8_t kWill = 251;
constexpr uint8_t kWont = 252;
constexpr uint8_t kDo = 253;
constexpr uint8_t kDont = 254;
constexpr uint8_t kIac = 255;

// Options.
constexpr uint8_t kOptBinary = 0;
constexpr uint8_t kOptEcho = 1;
constexpr uint8_t kOptSga = 3;
constexpr uint8_t kOptComPort = 44;

// COM-PORT-OPTION commands as the client sends them; the server answers with the same code
// plus kServerReply.
constexpr uint8_t kSignature = 0;
constexpr uint8_t kSetBaudrate = 1;
constexpr uint8_t kSetDatasize = 2;
constexpr uint8_t kSetParity = 3;
constexpr uint8_t kSetStopsize = 4;
constexpr uint8_t kSetControl = 5;
constexpr uint8_t kNotifyLinestate = 6;
constexpr uint8_t kNotifyModemstate = 7;
constexpr uint8_t kFlowSuspend = 8;
constexpr uint8_t kFlowResume = 9;
constexpr uint8_t kSetLinestateMask = 10;
constexpr uint8_t kSetModemstateMask = 11;
constexpr uint8_t kPurgeData = 12;
constexpr uint8_t kServerReply = 100;

// SET-PARITY values.
constexpr uint8_t kParityNone = 1, kParityOdd = 2, kParityEven = 3, kParityMark = 4,
                  kParitySpace = 5;
// SET-STOPSIZE values.
constexpr uint8_t kStop1 = 1, kStop2 = 2, kStop15 = 3;
// SET-CONTROL values.
constexpr uint8_t kControlNoFlow = 1;
constexpr uint8_t kControlDtrOn = 8, kControlDtrOff = 9;
constexpr uint8_t kControlRtsOn = 11, kControlRtsOff = 12;
// PURGE-DATA values: the server's buffer of bytes from the port, of bytes to it, or both.
constexpr uint8_t kPurgeReceive = 1, kPurgeTransmit = 2, kPurgeBoth = 3;

// A subnegotiation keeps at most this many bytes after its option; the rest is dropped.
// The longest thing this program reads in one is a modem state byte.
constexpr size_t kMaxSubneg = 64;

// What the parser found in the stream.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void OnData(uint8_t byte) = 0;
  virtual void OnOption(uint8_t verb, uint8_t option) = 0;  // verb: kWill .. kDont
  virtual void OnSubneg(uint8_t option, const uint8_t* value, size_t n) = 0;
};

class Parser {
 public:
  // Takes the next bytes of the stream; may be cut anywhere, also inside a command.
  void Feed(const uint8_t* in, size_t n, Sink& sink);

 private:
  enum class State { kData, kAfterIac, kVerb, kSbOption, kSbValue, kSbIac };
  void Step(uint8_t b, Sink& sink);

  State state_ = State::kData;
  uint8_t verb_ = 0;
  uint8_t sbOption_ = 0;
  std::array<uint8_t, kMaxSubneg> sb_{};
  size_t sbLen_ = 0;
};

// Who has enabled which option, one side of the connection's view (the Q method: a request is
// answered only when it changes something, so two sides never acknowledge acknowledgements).
class Options {
 public:
  // peerMay: options the peer may enable on its side (answered DO); weMay: options we enable
  // on ours when asked (answered WILL). Everything else is refused.
  Options(std::bitset<256> peerMay, std::bitset<256> weMay) : peerMay_(peerMay), weMay_(weMay) {}

  // Asks for an option: kDo (the peer's side) or kWill (ours). Nothing is sent twice.
  void Request(uint8_t verb, uint8_t option, Bytes* out);
  // A negotiation from the peer; the answer, if any, goes to *reply.
  void Receive(uint8_t verb, uint8_t option, Bytes* reply);

  bool PeerEnabled(uint8_t option) const { return peer_[option] == Q::kYes; }
  bool WeEnabled(uint8_t option) const { return us_[option] == Q::kYes; }
  // Our own request for the option is still unanswered.
  bool WeAsked(uint8_t option) const { return us_[option] == Q::kWantYes; }

 private:
  enum class Q : uint8_t { kNo, kYes, kWantNo, kWantYes };
  std::array<Q, 256> peer_{};
  std::array<Q, 256> us_{};
  std::bitset<256> peerMay_;
  std::bitset<256> weMay_;
};

// The options a com port session takes up, on either side and either end: BINARY, SUPPRESS
// GO AHEAD and COM-PORT-OPTION.
std::bitset<256> ComPortSessionOptions();

// Data for the wire: every 0xFF doubled.
void EncodeData(const uint8_t* data, size_t n, Bytes* out);
// IAC SB COM-PORT-OPTION command value IAC SE, with 0xFF doubled inside the value.
void EncodeComPort(uint8_t command, const uint8_t* value, size_t n, Bytes* out);
void EncodeComPort(uint8_t command, uint8_t value, Bytes* out);
// SET-BAUDRATE (or its reply, command + kServerReply): the baud as 4 bytes, high byte first.
void EncodeBaud(uint8_t command, uint32_t baud, Bytes* out);
uint32_t DecodeBaud(const uint8_t* value);  // 4 bytes, high byte first

// The client's side of an RFC 2217 connection.
class ClientCodec {
 public:
  ClientCodec();

  // What the client offers as the connection opens.
  void Start(Bytes* out);
  // Takes bytes from the server: data bytes are appended to *data (never more than n),
  // negotiation answers to *reply.
  void Feed(const uint8_t* in, size_t n, Bytes* data, Bytes* reply);

  // The server has agreed to the com port option, by its DO or its own WILL: from now on its
  // com port subnegotiations count and ours will be heard.
  bool ComPortActive() const;
  // The server has answered our offer of the com port option, yes or no.
  bool ComPortAnswered() const;
  // The last NOTIFY-MODEMSTATE, and whether one has come at all.
  uint8_t ModemState() const { return modemState_; }
  bool ModemStateKnown() const { return modemKnown_; }

 private:
  class Handler;
  friend class Handler;

  Parser parser_;
  Options options_;
  uint8_t modemState_ = 0;
  bool modemKnown_ = false;
};

}  // namespace platform::telnet
