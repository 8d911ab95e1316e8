#include "testkit/capture_console.h"

#include <algorithm>

#include "platform/terminal/cp437.h"
#include "platform/signals.h"
#include "platform/time/time_source.h"

namespace platform {
namespace {

std::string CutTrailingBlanks(std::string s) {
  size_t n = s.find_last_not_of(' ');
  s.resize(n == std::string::npos ? 0 : n + 1);
  return s;
}

}  // namespace

void CaptureConsole::AddKeys(uint64_t atUs, std::string_view terminalBytes) {
  // Keep the script in time order; keys given for the same moment keep their order.
  auto at = std::upper_bound(script_.begin() + static_cast<std::ptrdiff_t>(nextChunk_),
                             script_.end(), atUs,
                             [](uint64_t t, const Chunk& c) { return t < c.atUs; });
  script_.insert(at, Chunk{atUs, std::string(terminalBytes)});
}

// Keys are taken as the terminal console takes them: only when the program looks (a key test
// or a key read), stamped with the time of that look, never with their arrival. An Esc that
// arrived long ago is thus as new to the decoder as it is to the terminal's.
void CaptureConsole::Deliver(uint64_t nowUs) {
  while (nextChunk_ < script_.size() && script_[nextChunk_].atUs <= nowUs) {
    const Chunk& c = script_[nextChunk_++];
    decoder_.Feed(nowUs, c.bytes);
  }
  decoder_.Settle(nowUs);
  if (nextChunk_ == script_.size()) decoder_.EndOfInput();
}

// The next arrival still to come; keys that have arrived wait unread for the next look.
uint64_t CaptureConsole::NextEventUs() {
  uint64_t next = decoder_.Pending() ? decoder_.DeadlineUs() : kForever;
  uint64_t now = Time().NowUs();
  size_t i = nextChunk_;
  while (i < script_.size() && script_[i].atUs <= now) ++i;
  if (i < script_.size()) next = std::min(next, script_[i].atUs);
  return next;
}

// Time passing reads nothing (the terminal console reads its input only when asked); it only
// decides an Esc read earlier whose pause has run out, as the next look would.
void CaptureConsole::RunUntil(uint64_t nowUs) { decoder_.Settle(nowUs); }

bool CaptureConsole::KeyPressed() {
  Deliver(Time().NowUs());
  // As the terminal console does: a lone Esc just read waits out the rest of its pause.
  while (!decoder_.HasKey() && decoder_.LoneEscPending()) {
    CheckSignals();
    Time().WaitUntil(decoder_.DeadlineUs());
    CheckSignals();
    Deliver(Time().NowUs());
  }
  return decoder_.HasKey();
}

uint8_t CaptureConsole::ReadKey() {
  while (true) {
    Deliver(Time().NowUs());
    if (decoder_.HasKey()) return decoder_.TakeKey();
    if (InputEnded()) return 27;
    CheckSignals();
    Time().WaitUntil(NextEventUs());
    CheckSignals();
  }
}

bool CaptureConsole::InputEnded() {
  return nextChunk_ == script_.size() && !decoder_.HasKey() && !decoder_.Pending();
}

void CaptureConsole::TouchRow(int row) {
  if (cells_.size() < static_cast<size_t>(row)) cells_.resize(static_cast<size_t>(row));
}

void CaptureConsole::WriteText(std::string_view bytes) {
  int row = encoder_.Row();
  size_t col = static_cast<size_t>(encoder_.Col() - 1);
  TouchRow(row);
  std::string& cells = cells_[static_cast<size_t>(row - 1)];
  if (cells.size() < col + bytes.size()) cells.resize(col + bytes.size(), ' ');
  cells.replace(col, bytes.size(), bytes);
  encoder_.WriteText(bytes, output_);
}

void CaptureConsole::CarriageReturn() { encoder_.CarriageReturn(output_); }

void CaptureConsole::LineEnd() {
  TouchRow(encoder_.Row());  // an ended line is a row, even an empty one
  encoder_.LineEnd(output_);
}

void CaptureConsole::GotoXY(int col, int row) { encoder_.GotoXY(col, row, output_); }

std::vector<std::string> CaptureConsole::RawRows() const {
  std::vector<std::string> rows;
  for (const std::string& r : cells_) rows.push_back(CutTrailingBlanks(r));
  return rows;
}

std::vector<std::string> CaptureConsole::Rows() const {
  std::vector<std::string> rows;
  for (const std::string& r : cells_) rows.push_back(Cp437ToUtf8(CutTrailingBlanks(r)));
  return rows;
}

}  // namespace platform
