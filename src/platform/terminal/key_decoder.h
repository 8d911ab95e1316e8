// Terminal bytes into the console window's key characters.
//
// A plain character comes out as itself; an extended key as a 0 followed by its PC scan code
// (Up is 0, 72). Enter is 13, whether the terminal sends CR or LF (a CR LF pair is one Enter).
// An Esc is a key of its own unless "[" or "O" follows within kEscPauseUs, which makes it the
// start of a sequence; until then it waits, and Settle() or the next byte decides. Sequences
// the window has no key for are dropped whole. NUL bytes are dropped, since a 0 from the
// window always means an extended key follows. No I/O and no clock: times are passed in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace platform {

class KeyDecoder {
 public:
  static constexpr uint64_t kEscPauseUs = 50000;
  // Longest sequence body kept; anything longer is skipped to its final byte.
  static constexpr size_t kMaxSequence = 16;

  // Bytes as they arrived at atUs (times never go back).
  void Feed(uint64_t atUs, std::string_view bytes);
  void Feed(uint64_t atUs, uint8_t byte);
  // Time has reached nowUs with no further byte: an Esc whose pause ran out becomes the key
  // 27, and a sequence that stalled is dropped.
  void Settle(uint64_t nowUs);
  // Nothing more will arrive: a waiting Esc is the key 27, a partial sequence is dropped.
  void EndOfInput();

  bool HasKey() const { return !keys_.empty(); }
  size_t Queued() const { return keys_.size(); }
  uint8_t TakeKey();  // 0 when none is queued
  // True while an Esc or a partial sequence waits for what follows.
  bool Pending() const { return state_ != State::kGround; }
  // True while the only thing waiting is a lone Esc (no "[" or "O" after it yet).
  bool LoneEscPending() const { return state_ == State::kEsc; }
  // When Settle() would decide the waiting bytes; UINT64_MAX when nothing waits.
  uint64_t DeadlineUs() const;

 private:
  enum class State { kGround, kEsc, kSequence, kSkip };

  void Ground(uint8_t byte);
  void Sequence(uint8_t byte);
  void Finish();
  void Extended(uint8_t scanCode);

  State state_ = State::kGround;
  uint64_t lastUs_ = 0;  // arrival of the last byte of the waiting Esc or sequence
  char intro_ = 0;       // '[' or 'O'
  std::string body_;     // the sequence after its introducer
  bool afterCr_ = false;
  std::deque<uint8_t> keys_;
};

}  // namespace platform
