/*
 * Joins a PC side to a far end through two in-memory byte queues. The program holds the handle
 * that Open returns, which forwards its calls to the MemoryLine; written bytes wait in tx_ until
 * the far end takes them, delivered ones in rx_ until Read. Changes to settings, DTR or RTS and
 * accepted writes reach the far end through the change listener.
 */
#include "testkit/memory_line.h"

#include <algorithm>

#include "platform/time/time_source.h"

namespace platform {

namespace {

// What the program owns: every call goes to the line, and the end of the handle closes it.
class MemoryLineHandle : public SerialLine {
 public:
  // The line must outlive the handle, whose destructor still calls Close on it.
  explicit MemoryLineHandle(MemoryLine& line) : line_(line) {}
  ~MemoryLineHandle() override { line_.Close(); }

  void Configure(const LineSettings& s) override { line_.Configure(s); }
  LineSettings Settings() const override { return line_.Settings(); }
  int Read(uint8_t* buf, int max) override { return line_.Read(buf, max); }
  int Write(const uint8_t* buf, int n) override { return line_.Write(buf, n); }
  int InputCount() override { return line_.InputCount(); }
  int OutputCount() override { return line_.OutputCount(); }
  void SetDTR(bool on) override { line_.SetDTR(on); }
  void SetRTS(bool on) override { line_.SetRTS(on); }
  uint8_t ModemStatus() override { return line_.ModemStatus(); }
  void PurgeInput() override { line_.PurgeInput(); }
  void PurgeOutput() override { line_.PurgeOutput(); }

 private:
  MemoryLine& line_;
};

}  // namespace

void MemoryLine::Configure(const LineSettings& settings) {
  settings_ = settings;
  Changed();
}

int MemoryLine::Read(uint8_t* buf, int max) {
  int n = 0;
  while (n < max && !rx_.empty()) {
    buf[n++] = rx_.front();
    rx_.pop_front();
  }
  return n;
}

int MemoryLine::Write(const uint8_t* buf, int n) {
  int room = kQueueSize - static_cast<int>(tx_.size());
  // Takes what fits and returns that count, so the caller must offer the rest again: with 4090
  // bytes queued, a write of 10 takes 6.
  int take = std::clamp(n, 0, std::max(room, 0));
  uint64_t now = Time().NowUs();
  for (int i = 0; i < take; ++i) tx_.push_back({buf[i], now});
  if (take > 0) Changed();
  return take;
}

void MemoryLine::SetDTR(bool on) {
  dtr_ = on;
  Changed();
}

void MemoryLine::SetRTS(bool on) {
  rts_ = on;
  Changed();
}

std::unique_ptr<SerialLine> MemoryLine::Open() {
  if (open_) return nullptr;
  open_ = true;
  // As a tty does on open: DTR and RTS come up.
  dtr_ = true;
  rts_ = true;
  // Told only once both lines are up, so the listener sees a finished open.
  Changed();
  return std::make_unique<MemoryLineHandle>(*this);
}

void MemoryLine::Close() {
  open_ = false;
  tx_.clear();
  rx_.clear();
  dtr_ = false;
  rts_ = false;
  Changed();
}

// The queue must not be empty; ask FarHasByte first.
MemoryLine::PcByte MemoryLine::FarTake() {
  PcByte b = tx_.front();
  tx_.pop_front();
  return b;
}

void MemoryLine::FarDeliver(uint8_t byte) {
  if (!open_) return;  // nobody is listening on a closed port
  if (static_cast<int>(rx_.size()) >= kQueueSize) {
    ++overruns_;
    return;
  }
  rx_.push_back(byte);
}

}  // namespace platform
