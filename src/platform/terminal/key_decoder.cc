/*
 * Bytes go through a small state machine and come out as key characters queued in keys_, which
 * TakeKey empties from the front. Feed first lets Settle decide whatever an earlier pause has
 * already run out on, then passes the byte on according to state_. A sequence gathers in body_
 * until its final byte, when Finish looks it up.
 */
#include "platform/terminal/key_decoder.h"

namespace platform {
namespace {

constexpr uint8_t kEsc = 0x1B;

bool IsFinal(uint8_t b) { return b >= 0x40 && b <= 0x7E; }
bool IsParameterOrIntermediate(uint8_t b) { return b >= 0x20 && b <= 0x3F; }

// The scan code of a complete sequence, or 0 when the window has no key for it.
uint8_t ScanCode(char intro, const std::string& body) {
  struct Entry {
    char intro;
    const char* body;
    uint8_t scan;
  };
  static constexpr Entry kTable[] = {
      {'[', "A", 72},  {'[', "B", 80},  {'[', "H", 71},  {'[', "F", 79},
      {'[', "5~", 73}, {'[', "6~", 81}, {'[', "1~", 71}, {'[', "4~", 79},
      {'[', "7~", 71}, {'[', "8~", 79},  // rxvt's Home and End
      {'O', "A", 72},  {'O', "B", 80},  {'O', "H", 71},  {'O', "F", 79},  // cursor-key mode
  };
  for (const Entry& e : kTable)
    if (e.intro == intro && body == e.body) return e.scan;
  return 0;
}

}  // namespace

void KeyDecoder::Feed(uint64_t atUs, std::string_view bytes) {
  for (char c : bytes) Feed(atUs, static_cast<uint8_t>(c));
}

void KeyDecoder::Feed(uint64_t atUs, uint8_t byte) {
  // Must come before the switch: with Esc at 0 and "[" at 60000, the Esc becomes 27 here and "["
  // is a plain key.
  Settle(atUs);
  switch (state_) {
    case State::kGround:
      Ground(byte);
      break;
    case State::kEsc:
      if (byte == '[' || byte == 'O') {
        state_ = State::kSequence;
        intro_ = static_cast<char>(byte);
        body_.clear();
      } else {
        // Esc Esc queues one 27; the second Esc goes through Ground and starts a pause of its own.
        keys_.push_back(kEsc);
        state_ = State::kGround;
        Ground(byte);
      }
      break;
    case State::kSequence:
      Sequence(byte);
      break;
    case State::kSkip:
      if (IsFinal(byte)) {
        state_ = State::kGround;
      } else if (!IsParameterOrIntermediate(byte)) {
        state_ = State::kGround;
        Ground(byte);
      }
      break;
  }
  // Each byte of a sequence restarts the pause, so a slow one may take longer than kEscPauseUs in
  // total.
  if (state_ != State::kGround) lastUs_ = atUs;
}

void KeyDecoder::Ground(uint8_t byte) {
  // Only an LF directly after a CR is swallowed: CR LF LF gives 13 twice.
  bool wasCr = afterCr_;
  afterCr_ = false;
  switch (byte) {
    case 0x00:
      return;
    case kEsc:
      state_ = State::kEsc;
      return;
    case '\r':
      afterCr_ = true;
      keys_.push_back(13);
      return;
    case '\n':
      if (!wasCr) keys_.push_back(13);
      return;
    default:
      keys_.push_back(byte);
  }
}

void KeyDecoder::Sequence(uint8_t byte) {
  // "[" is itself in the final range, so without this case the sequence would end here and its
  // letter come out as a typed key.
  if (intro_ == '[' && body_.empty() && byte == '[') {
    body_.push_back('[');  // the Linux console's function keys: ESC [ [ and one letter
  } else if (intro_ == '[' && body_ == "[") {
    state_ = State::kGround;
    if (!IsFinal(byte)) Ground(byte);
  } else if (IsFinal(byte)) {
    body_ += static_cast<char>(byte);
    Finish();
  } else if (IsParameterOrIntermediate(byte)) {
    body_ += static_cast<char>(byte);
    if (body_.size() > kMaxSequence) state_ = State::kSkip;
  } else {
    // Not part of any sequence: what came so far is dropped, the byte counts on its own.
    state_ = State::kGround;
    Ground(byte);
  }
}

void KeyDecoder::Finish() {
  state_ = State::kGround;
  // The whole body must match, so "1;5A" finds no entry and queues nothing.
  if (uint8_t scan = ScanCode(intro_, body_)) Extended(scan);
}

void KeyDecoder::Extended(uint8_t scanCode) {
  keys_.push_back(0);
  keys_.push_back(scanCode);
}

void KeyDecoder::Settle(uint64_t nowUs) {
  if (state_ == State::kGround || nowUs < lastUs_ + kEscPauseUs) return;
  if (state_ == State::kEsc) keys_.push_back(kEsc);
  state_ = State::kGround;
}

void KeyDecoder::EndOfInput() {
  if (state_ == State::kEsc) keys_.push_back(kEsc);
  state_ = State::kGround;
}

uint8_t KeyDecoder::TakeKey() {
  // A 0 also begins an extended key; HasKey tells the two apart.
  if (keys_.empty()) return 0;
  uint8_t k = keys_.front();
  keys_.pop_front();
  return k;
}

uint64_t KeyDecoder::DeadlineUs() const {
  // The same sum as in Settle, which decides at exactly this time.
  return state_ == State::kGround ? UINT64_MAX : lastUs_ + kEscPauseUs;
}

}  // namespace platform
