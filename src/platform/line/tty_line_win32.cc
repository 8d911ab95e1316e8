// A serial line over a Windows communications port: opened exclusively (no sharing), without
// overlapped I/O, raw 8-bit with no flow control; reads return at once with what has arrived.
#include <windows.h>

#include <algorithm>

#include "platform/line/tty_line.h"
#include "platform/system_error_win32.h"
#include "platform/time/wait_registry.h"
#include "platform/time/wait_handles_win32.h"

namespace platform {
namespace {

constexpr DWORD kQueueSize = 4096;

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

class CommLine : public SerialLine {
 public:
  explicit CommLine(HANDLE h) : h_(h), id_(NewPolledLineId()) { WatchFd(id_, 1); }

  ~CommLine() override {
    UnwatchFd(id_);
    CloseHandle(h_);
  }

  bool Prepare(std::string* error) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h_, &dcb)) return Fail(error, "not a serial port");
    SetupComm(h_, kQueueSize, kQueueSize);
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;  // with both totals 0: return at once with what is there
    SetCommTimeouts(h_, &t);
    Configure(LineSettings{});
    SetDTR(true);
    SetRTS(true);
    return true;
  }

  void Configure(const LineSettings& s) override {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h_, &dcb)) return;
    dcb.BaudRate = s.baud;
    dcb.ByteSize = s.dataBits;
    dcb.Parity = s.parity == 'O' ? ODDPARITY
                 : s.parity == 'E' ? EVENPARITY
                 : s.parity == 'M' ? MARKPARITY
                 : s.parity == 'S' ? SPACEPARITY
                                   : NOPARITY;
    dcb.StopBits = s.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = s.parity != 'N';
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDtrControl = dtr_ ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = rts_ ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    if (SetCommState(h_, &dcb)) settings_ = s;
    // Read back: what the port took is what the line runs at.
    DCB now{};
    now.DCBlength = sizeof now;
    if (GetCommState(h_, &now)) {
      settings_.baud = now.BaudRate;
      settings_.dataBits = now.ByteSize;
    }
  }
  LineSettings Settings() const override { return settings_; }

  int Read(uint8_t* buf, int max) override {
    if (max <= 0) return 0;
    DWORD got = 0;
    if (!ReadFile(h_, buf, static_cast<DWORD>(max), &got, nullptr)) {
      ClearErrors();
      return GetLastError() == ERROR_OPERATION_ABORTED ? 0 : -1;
    }
    return static_cast<int>(got);
  }

  // Takes only what fits in the transmit queue, so a write never waits on the line.
  int Write(const uint8_t* buf, int n) override {
    if (n <= 0) return 0;
    int queued = OutputCount();
    if (queued < 0) return -1;
    DWORD room = kQueueSize > static_cast<DWORD>(queued) ? kQueueSize - static_cast<DWORD>(queued) : 0;
    DWORD take = std::min(static_cast<DWORD>(n), room);
    if (take == 0) return 0;
    DWORD done = 0;
    if (!WriteFile(h_, buf, take, &done, nullptr)) {
      ClearErrors();
      return -1;
    }
    return static_cast<int>(done);
  }

  int InputCount() override {
    COMSTAT stat{};
    DWORD errors = 0;
    if (!ClearCommError(h_, &errors, &stat)) return -1;
    return static_cast<int>(stat.cbInQue);
  }
  int OutputCount() override {
    COMSTAT stat{};
    DWORD errors = 0;
    if (!ClearCommError(h_, &errors, &stat)) return -1;
    return static_cast<int>(stat.cbOutQue);
  }

  void SetDTR(bool on) override {
    dtr_ = on;
    EscapeCommFunction(h_, on ? SETDTR : CLRDTR);
  }
  void SetRTS(bool on) override {
    rts_ = on;
    EscapeCommFunction(h_, on ? SETRTS : CLRRTS);
  }
  // The same bits as the UART's register: CTS 0x10, DSR 0x20, RLSD 0x80. A port that cannot
  // report them (a pseudo-terminal under wine) reads as every line inactive.
  uint8_t ModemStatus() override {
    DWORD status = 0;
    if (!GetCommModemStatus(h_, &status)) return 0;
    return static_cast<uint8_t>(status & (kModemCts | kModemDsr | kModemDcd));
  }

  void PurgeInput() override { PurgeComm(h_, PURGE_RXABORT | PURGE_RXCLEAR); }
  void PurgeOutput() override { PurgeComm(h_, PURGE_TXABORT | PURGE_TXCLEAR); }

 private:
  void ClearErrors() {
    DWORD errors = 0;
    ClearCommError(h_, &errors, nullptr);
  }

  HANDLE h_;
  int id_;
  LineSettings settings_;
  bool dtr_ = true;
  bool rts_ = true;
};

}  // namespace

// The modem lines are the port driver's; a replacement for the tty's ioctl has no place here.
std::unique_ptr<SerialLine> OpenTtyLine(const std::string& path, std::string* error,
                                        ModemControl) {
  // No sharing: a port is this program's alone while it is open, as the system keeps it anyway.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    Fail(error, SystemErrorText(err));
    NoteOpenError(path, err);
    return nullptr;
  }
  if (GetFileType(h) != FILE_TYPE_CHAR) {
    CloseHandle(h);
    Fail(error, "not a serial port");
    NoteOpenFailure(MakeOpenFailure(OpenFailureKind::kNotSerial, path, "not a serial port"));
    return nullptr;
  }
  auto line = std::make_unique<CommLine>(h);
  if (!line->Prepare(error)) {
    NoteOpenFailure(MakeOpenFailure(OpenFailureKind::kNotSerial, path, "not a serial port"));
    return nullptr;
  }
  return line;
}

// A Windows port takes any baud its hardware can make; the driver refuses the rest.
bool TtySpeedForBaud(uint32_t baud, unsigned* speed) {
  if (baud == 0) return false;
  *speed = baud;
  return true;
}

}  // namespace platform
