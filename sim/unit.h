// The simulated unit: one model, used by the bench (through an in-memory line under virtual
// time) and by vtsim (on a pseudo-terminal or an RFC 2217 port, in real time).
//
// The model is driven by time passed in: bytes from the PC arrive with the PC's line format and
// a time; the unit's own bytes leave at its baud's pace, ten bit times a byte, each stamped with
// the time its last bit has left the line.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace sim {

constexpr uint64_t kNeverUs = UINT64_MAX;

struct LineFormat {
  uint32_t baud = 9600;
  uint8_t dataBits = 8;
  char parity = 'N';
  uint8_t stopBits = 1;
  bool operator==(const LineFormat&) const = default;
};

// Whether a receiver set to `receiver` takes a byte sent in `sent` as it was sent. Baud, data
// bits and parity must agree; the receiver samples one stop bit, so two are still read.
bool Understands(const LineFormat& receiver, const LineFormat& sent);

// What the unit holds and how it is set.
struct UnitState {
  uint32_t pcBaud = 9600;
  uint8_t dataSource = 0x0A;  // 9600 baud, 8N
  uint8_t dataOption = 0x00;  // 8-bit
  uint8_t modeByte = 0x10;    // Packet default, no flags, data pins open
  std::string identification = "KELDRIM Vantorel V1.14";
  std::string serial = "VT-004711";
  uint8_t flashStatus = 0x20;
  std::vector<uint8_t> data;  // stored data, handed out in blocks
  size_t blockSize = 256;     // data bytes per block
};

// How DSR, CTS and DCD behave over time.
enum class ModemScript { kActive, kNever, kDsrOnly, kCtsOnly, kActiveAfter, kFlicker };
struct ModemLines {
  ModemScript script = ModemScript::kActive;
  uint64_t afterUs = 0;               // kActiveAfter: active from this time on
  uint64_t flickerPeriodUs = 500000;  // kFlicker: on for a period, off for a period
  bool dcd = true;                    // DCD whenever DSR is active
};

// How one answer to a block request (0x42 or 0x44) goes wrong on its way to the PC. The
// block's bytes are counted from the sequence byte: 0 sequence, 1 length MSB, 2 length LSB,
// 3.. the data bytes, then the checksum.
struct BlockFault {
  bool noAck = false;  // nothing at all comes back
  int cutAt = -1;      // the answer stops before this byte; -1 for a whole block
  int length = -1;     // Length field sent in place of the true one; the data runs on with it
  int checksum = -1;   // checksum byte sent in place of the true one
  int sequence = -1;   // sequence byte sent in place of the true one; the checksum covers it
  int ackByte = -1;    // byte sent in place of the ACK; the whole block follows all the same
  int pauseAt = -1;    // the unit stops for pauseUs before this byte of the block
  uint64_t pauseUs = 0;
};

// A switch for every failure the unit can show, so that each job's reports can be provoked.
struct Faults {
  bool silent = false;                    // hears nothing, says nothing

  // The data area. Block requests are counted from 1 over the unit's life; a fault keyed by
  // that count spoils only that answer.
  std::map<int, BlockFault> blockFaults;
  bool flashSilent = false;  // 0x5D gets no answer
  // Chance (0..1) that a byte of a block leaves with one bit flipped; the seed fixes the run.
  double lineNoise = 0;
  // Chance (0..1) that a block leaves with exactly one of its bytes spoilt by one bit.
  double blockNoise = 0;
  uint32_t noiseSeed = 1;

  std::set<uint8_t> noAck;                // commands (and cmdConfirm) left unacknowledged
  std::map<uint8_t, uint8_t> wrongReply;  // command -> byte sent in place of its answer
  bool notKeldrim = false;                // identification does not start with KELDRIM
  uint64_t replyDelayUs = 0;              // every answer starts this long after its byte

  // The status queries (unit_queries.cc).
  std::set<uint8_t> silentAfterAck;  // queries acknowledged, then not a byte of their reply
  int usedBytesSent = 3;             // how many of the three used-bytes bytes go out
  bool identifyOnlyAtWakeUp = false; // 0x80 goes unanswered in command mode

  // Settings (unit_settings.cc): cmdConfirm is one byte for both settings it confirms, so
  // noAck cannot tell them apart. These leave one confirmation unanswered, the setting unstored.
  bool noDataSourceConfirm = false;
  bool noPcBaudConfirm = false;
};

// DTR and RTS as the PC switched them.
struct ControlEntry {
  uint64_t atUs;
  bool dtr;
  bool rts;
};

struct WireEntry {
  uint64_t atUs;
  bool fromPc;  // true: PC to unit; false: unit to PC
  uint8_t byte;
  bool heard;  // PC bytes: false when the unit lost or garbled it (wrong baud or format)
};

class Unit {
 public:
  explicit Unit(UnitState state = {}, Faults faults = {}, ModemLines modem = {});

  UnitState& State() { return state_; }
  const UnitState& State() const { return state_; }
  Faults& FaultSwitches() { return faults_; }
  ModemLines& Modem() { return modem_; }

  // The unit's own line format: its PC baud, 8N1.
  LineFormat Format() const { return LineFormat{state_.pcBaud, 8, 'N', 1}; }

  // A byte from the PC, sent in the PC's format, fully received at nowUs.
  void Receive(uint8_t byte, const LineFormat& pcFormat, uint64_t nowUs);

  struct OutByte {
    uint8_t byte;
    uint64_t atUs;      // the moment its last bit has left the line
    LineFormat format;  // the format it was sent in
  };
  // When the next byte (or internal event, such as a baud change) is due; kNeverUs for none.
  uint64_t NextEventUs() const;
  // Runs internal events due by nowUs and returns the bytes that have left the line by then.
  std::vector<OutByte> TakeOutput(uint64_t nowUs);

  uint8_t ModemStatusAt(uint64_t nowUs) const;  // 0x10 CTS, 0x20 DSR, 0x80 DCD
  // The next moment after nowUs at which the modem script changes a line; kNeverUs for none.
  uint64_t NextModemChangeUs(uint64_t nowUs) const;
  void SetDtr(bool on, uint64_t nowUs);
  void SetRts(bool on, uint64_t nowUs);
  bool Dtr() const { return dtr_; }
  bool Rts() const { return rts_; }

  // Each byte on the wire and each change of DTR or RTS, told as it happens. The unit keeps
  // no log of its own: a client that never stops sending must not grow it without end. The
  // bench keeps what it reads; vtsim's --log writes each line at once.
  void SetWireObserver(std::function<void(const WireEntry&)> observer) {
    onWire_ = std::move(observer);
  }
  void SetControlObserver(std::function<void(const ControlEntry&)> observer) {
    onControl_ = std::move(observer);
  }
  // The bytes waiting to leave the line, paced at the baud.
  size_t PendingOutput() const { return out_.size(); }
  bool InCommandMode() const { return commandMode_; }
  // Remote Packet default mode (mode byte bits 4 and 3 both set): commands need the escape.
  bool RemoteDefault() const { return (state_.modeByte & 0x18) == 0x18; }

  // Ten bit times at the baud, rounded up to whole microseconds.
  static uint64_t ByteTimeUs(uint32_t baud);

 private:
  // The protocol engine (unit.cc): wake, attention, identification, command mode, the remote
  // escape, the mode byte, 0x41 and 0x55. In command mode it hands every other command to
  // the areas below in turn; each returns false for a byte it does not handle.
  void OnByte(uint8_t byte, uint64_t nowUs);
  void OnCommand(uint8_t cmd, uint64_t nowUs);
  bool HandleQuery(uint8_t cmd);     // unit_queries.cc: 0x40, 0x4D, 0x53, 0x60, 0x80
  bool HandleData(uint8_t cmd);      // unit_data.cc: 0x42, 0x44, 0x51, 0x52, 0x5D
  bool HandleSettings(uint8_t cmd);  // unit_settings.cc: 0x00..0x37, 0x45..0x4C, modes, options
  // cmdConfirm arrived while `pending` awaited it (set by AwaitConfirm); each area checks its own
  // and answers the confirmation itself (Ack(cmdConfirm)), so that noAck can refuse it.
  bool DataConfirmed(uint8_t pending);
  bool SettingsConfirmed(uint8_t pending);

  // For the areas:
  // A command the unit does not truly acknowledge (noAck / wrongReply) is not carried out.
  void Ack(uint8_t cmd);              // ACK unless faulted (noAck / wrongReply)
  bool Acks(uint8_t cmd) const;       // whether Ack(cmd) would send a true ACK
  void Send(uint8_t byte);            // paced at the unit's baud
  void Send(const std::string& bytes);
  void AwaitConfirm(uint8_t cmd);     // the next cmdConfirm confirms cmd
  // Changes the unit's PC baud once every byte queued so far has left the line.
  void ChangeBaudAfterOutput(uint32_t baud);

  UnitState state_;
  Faults faults_;
  ModemLines modem_;
  bool dtr_ = false;
  bool rts_ = false;

  // Engine state.
  bool commandMode_ = false;
  bool escapeSeen_ = false;  // the remote escape has just been acknowledged
  std::string escapeMatch_;  // the part of the remote escape received so far
  int attentionCount_ = 0;
  int pendingConfirm_ = -1;
  uint64_t now_ = 0;
  uint64_t txFreeUs_ = 0;  // when the line is free for the next byte
  std::deque<OutByte> out_;
  uint64_t baudChangeAt_ = kNeverUs;
  uint32_t baudChangeTo_ = 0;
  std::function<void(const WireEntry&)> onWire_;
  std::function<void(const ControlEntry&)> onControl_;
  void Answer(uint8_t cmd, uint8_t reply);  // reply, or what the faults put in its place
  void OnIdleByte(uint8_t byte);
  bool MatchEscape(uint8_t byte);
  void Identify();
  void RunDueEvents(uint64_t nowUs);

  // Area state.
  size_t blockOffset_ = 0;  // start of the current block in state_.data
  uint8_t blockSeq_ = 0;
  int blockRequests_ = 0;    // block requests so far, for the block faults
  uint32_t noiseState_ = 0;  // line noise generator, seeded at its first use
  void SendBlock();
  uint8_t Noisy(uint8_t byte);
  uint32_t NoiseDraw32();
  double NoiseDraw();
  void RewindBlocks();  // back to the first block
};

}  // namespace sim
