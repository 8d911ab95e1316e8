// The unit's protocol engine: what it hears, how it answers, and how its line behaves.
#include "unit.h"

#include <algorithm>
#include <cctype>

#include "device/commands.h"

namespace sim {

namespace {

constexpr uint8_t kCts = 0x10;
constexpr uint8_t kDsr = 0x20;
constexpr uint8_t kDcd = 0x80;

}  // namespace

Unit::Unit(UnitState state, Faults faults, ModemLines modem)
    : state_(std::move(state)), faults_(std::move(faults)), modem_(modem) {}

bool Understands(const LineFormat& receiver, const LineFormat& sent) {
  return receiver.baud == sent.baud && receiver.dataBits == sent.dataBits &&
         receiver.parity == sent.parity;
}

uint64_t Unit::ByteTimeUs(uint32_t baud) {
  if (baud == 0) baud = 1;
  return (10'000'000ull + baud - 1) / baud;
}

// ---- The line -------------------------------------------------------------------------------

void Unit::RunDueEvents(uint64_t nowUs) {
  if (baudChangeAt_ <= nowUs) {
    state_.pcBaud = baudChangeTo_;
    baudChangeAt_ = kNeverUs;
  }
}

void Unit::Receive(uint8_t byte, const LineFormat& pcFormat, uint64_t nowUs) {
  RunDueEvents(nowUs);
  // A byte in another format gives a framing or parity error and is dropped.
  bool heard = !faults_.silent && Understands(Format(), pcFormat);
  if (onWire_) onWire_({nowUs, true, byte, heard});
  if (heard) OnByte(byte, nowUs);
}

uint64_t Unit::NextEventUs() const {
  uint64_t next = baudChangeAt_;
  if (!out_.empty()) next = std::min(next, out_.front().atUs);
  return next;
}

std::vector<Unit::OutByte> Unit::TakeOutput(uint64_t nowUs) {
  std::vector<OutByte> sent;
  while (!out_.empty() && out_.front().atUs <= nowUs) {
    const OutByte& b = out_.front();
    if (onWire_) onWire_({b.atUs, false, b.byte, true});
    sent.push_back(b);
    out_.pop_front();
  }
  RunDueEvents(nowUs);
  return sent;
}

void Unit::Send(uint8_t byte) {
  if (faults_.silent) return;
  // A pending baud change has already been decided: bytes queued after it go at the new baud.
  LineFormat format = Format();
  if (baudChangeAt_ != kNeverUs) format.baud = baudChangeTo_;
  uint64_t start = std::max(now_ + faults_.replyDelayUs, txFreeUs_);
  uint64_t at = start + ByteTimeUs(format.baud);
  out_.push_back({byte, at, format});
  txFreeUs_ = at;
}

void Unit::Send(const std::string& bytes) {
  for (char c : bytes) Send(static_cast<uint8_t>(c));
}

void Unit::ChangeBaudAfterOutput(uint32_t baud) {
  baudChangeAt_ = std::max(now_, txFreeUs_);
  baudChangeTo_ = baud;
}

uint8_t Unit::ModemStatusAt(uint64_t nowUs) const {
  uint8_t dcd = modem_.dcd ? kDcd : 0;
  uint8_t all = kCts | kDsr | dcd;
  switch (modem_.script) {
    case ModemScript::kActive:
      return all;
    case ModemScript::kNever:
      return 0;
    case ModemScript::kDsrOnly:
      return kDsr | dcd;
    case ModemScript::kCtsOnly:
      return kCts;
    case ModemScript::kActiveAfter:
      return nowUs >= modem_.afterUs ? all : 0;
    case ModemScript::kFlicker: {
      uint64_t period = std::max<uint64_t>(modem_.flickerPeriodUs, 1);
      return (nowUs / period) % 2 == 0 ? all : 0;
    }
  }
  return 0;
}

uint64_t Unit::NextModemChangeUs(uint64_t nowUs) const {
  switch (modem_.script) {
    case ModemScript::kActiveAfter:
      return nowUs < modem_.afterUs ? modem_.afterUs : kNeverUs;
    case ModemScript::kFlicker: {
      uint64_t period = std::max<uint64_t>(modem_.flickerPeriodUs, 1);
      return (nowUs / period + 1) * period;
    }
    default:
      return kNeverUs;
  }
}

void Unit::SetDtr(bool on, uint64_t nowUs) {
  if (dtr_ == on) return;
  dtr_ = on;
  if (onControl_) onControl_({nowUs, dtr_, rts_});
}

void Unit::SetRts(bool on, uint64_t nowUs) {
  if (rts_ == on) return;
  rts_ = on;
  if (onControl_) onControl_({nowUs, dtr_, rts_});
}

// ---- Answers and faults ---------------------------------------------------------------------

bool Unit::Acks(uint8_t cmd) const {
  return !faults_.noAck.count(cmd) && !faults_.wrongReply.count(cmd);
}

void Unit::Answer(uint8_t cmd, uint8_t reply) {
  if (faults_.noAck.count(cmd)) return;
  auto wrong = faults_.wrongReply.find(cmd);
  Send(wrong != faults_.wrongReply.end() ? wrong->second : reply);
}

void Unit::Ack(uint8_t cmd) { Answer(cmd, ACK); }

void Unit::AwaitConfirm(uint8_t cmd) { pendingConfirm_ = cmd; }

void Unit::Identify() {
  Ack(cmdIdentify);
  if (!Acks(cmdIdentify)) return;
  std::string text = state_.identification;
  if (faults_.notKeldrim) {
    // Another maker's unit: the same reply, the word in lower case.
    for (size_t i = 0; i < text.size() && i < 7; ++i)
      text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  }
  Send(text);
}

// ---- The protocol ---------------------------------------------------------------------------

// The remote escape is taken byte by byte. True when the byte was part of it.
bool Unit::MatchEscape(uint8_t byte) {
  size_t have = escapeMatch_.size();
  uint8_t expected = have == 0 ? kRemoteEscapeByte
                               : static_cast<uint8_t>(kRemoteEscapeLetters[have - 1]);
  if (byte != expected) {
    escapeMatch_.clear();
    if (byte != kRemoteEscapeByte) return false;  // a 0x5C starts a new escape
  }
  escapeMatch_.push_back(static_cast<char>(byte));
  if (escapeMatch_.size() < 5) return true;
  escapeMatch_.clear();
  bool acked = Acks(kRemoteEscapeByte);
  Ack(kRemoteEscapeByte);
  if (!acked) return true;
  if (commandMode_)
    escapeSeen_ = true;  // the command follows
  else
    commandMode_ = true;
  return true;
}

void Unit::OnByte(uint8_t byte, uint64_t nowUs) {
  now_ = nowUs;
  if (!RemoteDefault()) {
    escapeMatch_.clear();
    escapeSeen_ = false;
    if (commandMode_)
      OnCommand(byte, nowUs);
    else
      OnIdleByte(byte);
    return;
  }
  // Remote Packet default mode: an acknowledged escape makes the next byte a command.
  if (escapeSeen_) {
    escapeSeen_ = false;
    OnCommand(byte, nowUs);
    return;
  }
  if (MatchEscape(byte)) return;
  if (!commandMode_) {
    OnIdleByte(byte);
    return;
  }
  // Bare bytes the framing allows: the mode query, a wake byte after a baud change, and the
  // confirmation of a setting (sent with SendByte).
  if (byte == cmdQueryMode || byte == cmdWake ||
      (byte == cmdConfirm && pendingConfirm_ >= 0))
    OnCommand(byte, nowUs);
}

// Normal operation, outside command mode.
void Unit::OnIdleByte(uint8_t byte) {
  if (byte == cmdAttention) {
    if (++attentionCount_ < 3) return;
    attentionCount_ = 3;
    bool acked = Acks(cmdAttention);
    Ack(cmdAttention);
    if (acked) attentionCount_ = 0;
    return;
  }
  int attention = attentionCount_;
  attentionCount_ = 0;
  switch (byte) {
    case cmdWake:
      // A wake byte after an unanswered attention completes it.
      if (attention > 0)
        Ack(cmdWake);
      else
        Answer(cmdWake, CAN);
      return;
    case cmdIdentify:
      Identify();
      return;
    case cmdEnterCommands:
      if (RemoteDefault()) return;  // only the escape opens a remote-packet unit
      if (Acks(cmdEnterCommands)) commandMode_ = true;
      Ack(cmdEnterCommands);
      return;
    default:
      return;  // data for the buffer in flow mode; nothing the PC gets an answer to
  }
}

void Unit::OnCommand(uint8_t cmd, uint64_t) {
  // A confirmation counts only as the very next command after the one awaiting it.
  int pending = pendingConfirm_;
  pendingConfirm_ = -1;
  if (cmd == cmdConfirm) {
    if (pending >= 0) {
      uint8_t p = static_cast<uint8_t>(pending);
      if (!DataConfirmed(p)) SettingsConfirmed(p);
    }
    return;
  }
  switch (cmd) {
    case cmdWake:
      Answer(cmdWake, CAN);
      return;
    case cmdEnterCommands:
      if (!RemoteDefault()) Ack(cmdEnterCommands);
      return;
    case cmdQueryMode:
      if (Acks(cmdQueryMode)) {
        Ack(cmdQueryMode);
        Send(state_.modeByte);
      } else {
        Ack(cmdQueryMode);
      }
      return;
    case cmdDisableCommands:
    case cmdResumeFlow:
      if (Acks(cmd)) {
        commandMode_ = false;
        RewindBlocks();  // the next session's download starts from the first block again
      }
      Ack(cmd);
      return;
    default:
      break;
  }
  if (HandleQuery(cmd) || HandleData(cmd) || HandleSettings(cmd)) return;
  if (cmd == cmdIdentify) Identify();
  // Any other byte is not a command of this unit: no answer.
}

}  // namespace sim
