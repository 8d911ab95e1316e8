// TCommPort's common logic: the receive buffer, the write rule, the transmit wait and where
// the status poll goes. The back-end steps are in comm16.cc and comm32.cc.
#include "serial/comm_port.h"
#include "serial/comm_port_list.h"

#include <algorithm>
#include <vector>

#include "platform/exit_chain.h"
#include "platform/signals.h"
#include "platform/time/time_source.h"
#include "serial/comm_backend.h"

bool UseWin32Comm = false;
TCommPort* CommPort = nullptr;

namespace comm_port_list {
std::vector<TCommPort*> open;
}  // namespace comm_port_list

namespace {

const CommBackend* g_win32Backend = nullptr;

// OpenPorts: every open port. It does not own them while the program runs.
std::vector<TCommPort*>& g_openPorts = comm_port_list::open;
int g_exitHandle = 0;

// A write the line keeps refusing gives up after this many transmit waits, so a port that has
// gone away (an adapter pulled out) cannot hang the run.
constexpr int kMaxTransmitWaits = 5;
// How often the transmit wait looks at the queue again. The line wakes the idle wait only for
// input, so the wait comes back on its own this often.
constexpr uint32_t kDrainStepMs = 5;
// Nothing accepted though the queue reads empty: the line refuses for a reason the queue does
// not show (a reader that is behind). Give it a moment before the next try.
constexpr uint32_t kRefusedPauseMs = 50;

void ClosePortsAtExit() {
  while (!g_openPorts.empty()) {
    TCommPort* port = g_openPorts.back();
    if (port == CommPort) CommPort = nullptr;
    delete port;  // removes itself from the list
  }
  g_openPorts.clear();
}

}  // namespace

void SetWin32CommBackend(const CommBackend* backend) { g_win32Backend = backend; }

const CommBackend& ActiveCommBackend() {
  return UseWin32Comm && g_win32Backend ? *g_win32Backend : kComm16Backend;
}

void SerialUnitInit() {
  // A fresh unit: ports that an earlier run in this process left open are closed first.
  ClosePortsAtExit();
  CommPort = nullptr;
  g_openPorts.reserve(1);
  platform::RemoveExitProc(g_exitHandle);
  g_exitHandle = platform::AddExitProc(ClosePortsAtExit);
}

uint32_t TickDeadline(uint32_t ms) { return platform::GetTickCount() + ms; }

bool TickPassed(uint32_t deadline) {
  uint32_t d = deadline - platform::GetTickCount() - 1;
  return (d & 0x40000000u) != 0;
}

TCommPort* TCommPort::Open(uint8_t portNumber) {
  std::string name = "COM1:";
  name[3] = static_cast<char>('0' + portNumber);
  return OpenNamed(name);
}

TCommPort* TCommPort::OpenNamed(const std::string& device) {
  TCommPort* port = new TCommPort();
  port->openFailed_ = !ActiveCommBackend().open(*port, device);
  if (port->openFailed_) {
    delete port;  // never registered, nothing to close
    return nullptr;
  }
  g_openPorts.push_back(port);
  port->transmitEmpty_ = true;
  port->UpdateStatus();
  port->FlushInput();
  return port;
}

TCommPort::~TCommPort() {
  if (openFailed_) return;
  g_openPorts.erase(std::remove(g_openPorts.begin(), g_openPorts.end(), this), g_openPorts.end());
  ActiveCommBackend().close(*this);
}

void TCommPort::SetLine(uint16_t baud, char parity, uint8_t dataBits, uint8_t stopBits) {
  ActiveCommBackend().setLine(*this, baud, parity, dataBits, stopBits);
  lineBaud_ = baud;
}

void TCommPort::UpdateStatus() { ActiveCommBackend().updateStatus(*this); }

// Every loop that reads the line passes here on each pass, waiting or not: a signal is seen
// even while a stream never leaves the line idle. The test is a load of the caught flag.
bool TCommPort::DataReady() {
  platform::CheckSignals();
  const CommBackend& backend = ActiveCommBackend();
  backend.updateStatus(*this);
  if (byteCount_ > 0) return true;
  return backend.inputWaiting(*this);
}

bool TCommPort::ReadByte(uint8_t& out) {
  platform::CheckSignals();
  if (byteCount_ == 0) {
    readIndex_ = 0;
    int n = ActiveCommBackend().read(*this, receiveBuffer_, sizeof receiveBuffer_);
    byteCount_ = static_cast<int16_t>(std::clamp(n, 0, static_cast<int>(sizeof receiveBuffer_)));
  }
  if (byteCount_ <= 0) return false;
  writeGaveUp_ = false;  // the peer is there after all
  out = receiveBuffer_[readIndex_++];
  if (readIndex_ >= byteCount_) {
    readIndex_ = 0;
    byteCount_ = 0;
  }
  return true;
}

void TCommPort::WriteBytes(const uint8_t* bytes, int n) {
  if (n <= 0) return;
  transmitEmpty_ = false;
  int written = 0;
  int waits = 0;
  if (writeGaveUp_) {
    // An earlier write has given up and nothing has come from the peer since: it is taken for
    // dead, and this write tries once without waiting. A line that never takes a byte costs
    // one give-up, not one for every byte of the run.
    written = ActiveCommBackend().write(*this, bytes, n);
  }
  while (!writeGaveUp_ && written == 0 && waits < kMaxTransmitWaits) {
    written = ActiveCommBackend().write(*this, bytes, n);
    if (written != n) {
      WaitTxDrain();
      ++waits;
      if (written == 0 && transmitEmpty_)
        platform::IdleUntilMs(platform::GetTickCount() + kRefusedPauseMs);
    }
  }
  // Given up: all the waits passed and the line took nothing (or, tried once, still nothing).
  writeGaveUp_ = written == 0 && (writeGaveUp_ || waits == kMaxTransmitWaits);
  UpdateStatus();
}

void TCommPort::WriteByte(uint8_t b) { WriteBytes(&b, 1); }

void TCommPort::WriteText(const Text& text) {
  if (text.empty()) return;  // nothing to send; the write rule would retry it for ever
  WriteBytes(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
}

void TCommPort::WaitTxDrain() {
  uint32_t deadline = TickDeadline(2000);
  UpdateStatus();
  while (!transmitEmpty_ && !TickPassed(deadline)) {
    uint32_t now = platform::GetTickCount();
    platform::IdleUntilMs(now + std::min(deadline - now, kDrainStepMs));
    UpdateStatus();
  }
}

void TCommPort::FlushInput() {
  UpdateStatus();
  ActiveCommBackend().flushInput(*this);
  readIndex_ = 0;
  byteCount_ = 0;
}

void TCommPort::SetDTR(bool on) {
  ActiveCommBackend().escape(*this, on ? kEscSetDtr : kEscClrDtr);
  UpdateStatus();
}

void TCommPort::SetRTS(bool on) {
  ActiveCommBackend().escape(*this, on ? kEscSetRts : kEscClrRts);
  UpdateStatus();
}

bool TCommPort::DSR() {
  UpdateStatus();
  return (ActiveCommBackend().modemStatus(*this) & 0x20) != 0;
}

bool TCommPort::CTS() {
  UpdateStatus();
  return (ActiveCommBackend().modemStatus(*this) & 0x10) != 0;
}

bool TCommPort::DCD() {
  UpdateStatus();
  return (ActiveCommBackend().modemStatus(*this) & 0x80) != 0;
}
