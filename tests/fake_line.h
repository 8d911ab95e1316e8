// A serial line in memory that records what it was asked, for the comm driver and the write
// rule without a device.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/line/serial_line.h"
#include "testkit/line_testing.h"

struct FakeLineState {
  platform::LineSettings settings;
  std::vector<platform::LineSettings> configured;  // every Configure, in order
  std::deque<uint8_t> input;                       // bytes waiting to be read
  std::vector<uint8_t> sent;
  int writeCalls = 0;
  // What each Write call accepts, in turn; past the end, everything.
  std::vector<int> acceptPlan;
  int outputCount = 0;  // what OutputCount reports
  uint8_t modem = 0;
  bool dtr = false;
  bool rts = false;
  int inputPurges = 0;
  int outputPurges = 0;
  bool closed = false;
};

class FakeLine : public platform::SerialLine {
 public:
  explicit FakeLine(FakeLineState* s) : s_(s) {}
  ~FakeLine() override { s_->closed = true; }
  void Configure(const platform::LineSettings& settings) override {
    s_->settings = settings;
    s_->configured.push_back(settings);
  }
  platform::LineSettings Settings() const override { return s_->settings; }
  int Read(uint8_t* buf, int max) override {
    int n = 0;
    while (n < max && !s_->input.empty()) {
      buf[n++] = s_->input.front();
      s_->input.pop_front();
    }
    return n;
  }
  int Write(const uint8_t* buf, int n) override {
    int call = s_->writeCalls++;
    int take = call < static_cast<int>(s_->acceptPlan.size()) ? s_->acceptPlan[static_cast<size_t>(call)] : n;
    if (take > n) take = n;
    for (int i = 0; i < take; ++i) s_->sent.push_back(buf[i]);
    return take;
  }
  int InputCount() override { return static_cast<int>(s_->input.size()); }
  int OutputCount() override { return s_->outputCount; }
  void SetDTR(bool on) override { s_->dtr = on; }
  void SetRTS(bool on) override { s_->rts = on; }
  uint8_t ModemStatus() override { return s_->modem; }
  void PurgeInput() override {
    s_->input.clear();
    ++s_->inputPurges;
  }
  void PurgeOutput() override { ++s_->outputPurges; }

 private:
  FakeLineState* s_;
};

// An opener that hands out one fake line per name in `lines`; other names fail. Install it
// with platform::ScopedLineOpener.
inline platform::LineOpener FakeLines(std::vector<std::pair<std::string, FakeLineState*>> lines) {
  return [lines](const std::string& name, std::string* error) -> std::unique_ptr<platform::SerialLine> {
    for (auto& [n, state] : lines)
      if (n == name) return std::make_unique<FakeLine>(state);
    if (error) *error = name + ": no such line";
    return nullptr;
  };
}
