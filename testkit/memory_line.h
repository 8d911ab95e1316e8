// A serial line held in memory, for the bench: the PC side is an ordinary SerialLine, the far
// end is whatever is joined to it (the simulated unit, through an adapter in sim/). The line
// itself only queues bytes and holds the control lines; pacing and what the far end hears are
// the far end's business.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/line/serial_line.h"

namespace platform {

class MemoryLine : public SerialLine {
 public:
  static constexpr int kQueueSize = 4096;  // each direction, as a driver's queue

  // ---- PC side ----
  void Configure(const LineSettings& settings) override;
  LineSettings Settings() const override { return settings_; }
  int Read(uint8_t* buf, int max) override;
  int Write(const uint8_t* buf, int n) override;
  int InputCount() override { return static_cast<int>(rx_.size()); }
  int OutputCount() override { return static_cast<int>(tx_.size()); }
  void SetDTR(bool on) override;
  void SetRTS(bool on) override;
  uint8_t ModemStatus() override { return modemSource_ ? modemSource_() : 0; }
  void PurgeInput() override { rx_.clear(); }
  void PurgeOutput() override { tx_.clear(); }

  // A handle for the program to own. Opening raises DTR and RTS, as a tty's open does; closing it (destroying it) drops DTR and RTS and empties
  // both queues; the line itself lives on with its far end. nullptr while a handle is open,
  // as a port can be opened only once.
  std::unique_ptr<SerialLine> Open();
  bool IsOpen() const { return open_; }
  void Close();

  // ---- Far end ----
  struct PcByte {
    uint8_t byte;
    uint64_t writtenUs;  // when the PC handed it to the line
  };
  bool FarHasByte() const { return !tx_.empty(); }
  const PcByte& FarPeek() const { return tx_.front(); }
  PcByte FarTake();
  // A byte that has arrived from the far end; dropped while closed, and as an overrun when the
  // queue is full.
  void FarDeliver(uint8_t byte);
  int FarOverruns() const { return overruns_; }
  bool Dtr() const { return dtr_; }
  bool Rts() const { return rts_; }
  // Asked on every ModemStatus().
  void SetModemSource(std::function<uint8_t()> source) { modemSource_ = std::move(source); }
  // Told of every change the PC makes to settings, DTR or RTS, and of every write.
  void SetChangeListener(std::function<void()> listener) { changed_ = std::move(listener); }

 private:
  void Changed() {
    if (changed_) changed_();
  }

  LineSettings settings_;
  std::deque<PcByte> tx_;
  std::deque<uint8_t> rx_;
  bool dtr_ = false;
  bool rts_ = false;
  bool open_ = false;
  int overruns_ = 0;
  std::function<uint8_t()> modemSource_;
  std::function<void()> changed_;
};

}  // namespace platform
