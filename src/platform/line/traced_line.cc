/*
 * Wraps a serial line in a decorator that forwards each call to the real line and traces the
 * outcome. Calls go to the line first, so events describe what it returned or now reports. The
 * wrapper owns the line and remembers the last DTR, RTS and modem states, which keeps repeated
 * calls from filling the trace.
 */
#include "platform/line/traced_line.h"

#include <utility>

#include "platform/trace.h"

namespace platform {
namespace {

const char* OnOff(bool on) { return on ? "on" : "off"; }

std::string ModemText(uint8_t status) {
  auto line = [status](const char* name, uint8_t bit) {
    return std::string(name) + ((status & bit) ? " active" : " inactive");
  };
  return line("DSR", kModemDsr) + ", " + line("CTS", kModemCts) + ", " + line("DCD", kModemDcd);
}

class Traced : public SerialLine {
 public:
  explicit Traced(std::unique_ptr<SerialLine> line) : line_(std::move(line)) {}
  // The body runs before members are destroyed, so this event precedes the closing of the wrapped
  // line.
  ~Traced() override { TraceEvent("line", "closed"); }

  void Configure(const LineSettings& s) override {
    line_->Configure(s);
    // Read back after the change, because the line may keep other settings than those asked for.
    LineSettings now = line_->Settings();
    std::string text = std::to_string(s.baud) + " baud, " + std::to_string(s.dataBits) + s.parity +
                       std::to_string(s.stopBits);
    if (!(now == s)) text += " (the line took " + std::to_string(now.baud) + " baud)";
    TraceEvent("line", text);
  }
  LineSettings Settings() const override { return line_->Settings(); }

  int Read(uint8_t* buf, int max) override {
    int n = line_->Read(buf, max);
    // A read of 0 bytes leaves no event, so polling an idle line is silent.
    if (n > 0) TraceBytes(false, buf, n);
    if (n < 0) TraceEvent("line", "read failed");
    return n;
  }
  int Write(const uint8_t* buf, int n) override {
    int w = line_->Write(buf, n);
    if (w > 0) TraceBytes(true, buf, w);
    if (w < 0) TraceEvent("line", "write failed");
    // If 4 of 10 bytes are accepted, those 4 are traced and then the shortfall is noted. The
    // caller gets 4 back and still holds the rest.
    if (w >= 0 && w < n)
      TraceEvent("line", "line took " + std::to_string(w) + " of " + std::to_string(n) + " bytes");
    return w;
  }
  int InputCount() override { return line_->InputCount(); }
  int OutputCount() override { return line_->OutputCount(); }

  void SetDTR(bool on) override {
    line_->SetDTR(on);
    // The switch is forwarded even when nothing changes; only the event is skipped. Starting from
    // -1, the first call is logged for off as well as on.
    if (dtr_ != (on ? 1 : 0)) TraceEvent("line", std::string("DTR ") + OnOff(on));
    dtr_ = on ? 1 : 0;
  }
  void SetRTS(bool on) override {
    line_->SetRTS(on);
    if (rts_ != (on ? 1 : 0)) TraceEvent("line", std::string("RTS ") + OnOff(on));
    rts_ = on ? 1 : 0;
  }
  uint8_t ModemStatus() override {
    uint8_t status = line_->ModemStatus();
    // No status byte equals -1, so the first reading is logged even when it is 0.
    if (status != modem_) {
      TraceEvent("modem", ModemText(status));
      modem_ = status;
    }
    return status;
  }

  void PurgeInput() override {
    line_->PurgeInput();
    TraceEvent("purge", "input discarded");
  }
  void PurgeOutput() override {
    line_->PurgeOutput();
    TraceEvent("purge", "output discarded");
  }

 private:
  std::unique_ptr<SerialLine> line_;
  int dtr_ = -1;  // -1: not switched yet
  int rts_ = -1;
  int modem_ = -1;  // -1: not read yet
};

}  // namespace

std::unique_ptr<SerialLine> TracedLine(std::unique_ptr<SerialLine> line, const std::string& name) {
  // A null line is handed back unwrapped, since Traced calls through its pointer without checking
  // it.
  if (!line) return line;
  TraceEvent("line", "opened " + name);
  return std::make_unique<Traced>(std::move(line));
}

}  // namespace platform
