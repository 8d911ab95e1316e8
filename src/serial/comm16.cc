// TCommPort's 16-bit back-end: the Windows 3.x comm driver functions.

#include "platform/winapi/win16_comm.h"
#include "serial/comm_backend.h"
#include "serial/comm_port.h"

using namespace platform;

struct Comm16Backend {
  // No window gets notification messages; every event is recorded, and the address of the
  // event word (with the modem status byte 35 bytes in) is kept for the status reads.
  static void EventSetup(TCommPort& p) {
    EnableCommNotification(p.deviceId_, 0, -1, -1);
    p.eventWord_ = SetCommEventMask(p.deviceId_, 0xFFFF);
    p.modemStatusPtr_ = p.eventWord_ ? p.eventWord_ + kModemStatusOffset : nullptr;
    COMSTAT stat{};
    GetCommError(p.deviceId_, &stat);  // clears what was pending; not reported
  }

  static bool Open(TCommPort& p, const std::string& device) {
    p.deviceId_ = OpenComm(device.c_str(), 2048, 2048);
    if (p.deviceId_ < 0) return false;
    DCB dcb{};
    GetCommState(p.deviceId_, &dcb);
    dcb.RlsTimeout = 1;
    dcb.CtsTimeout = 1;
    dcb.DsrTimeout = 1;
    dcb.Flags = 0x0001;  // binary only: no flow control, DTR and RTS not disabled
    dcb.TxDelay = 0;
    SetCommState(&dcb);
    EventSetup(p);
    return true;
  }

  static void Close(TCommPort& p) {
    FlushComm(p.deviceId_, 0);
    FlushComm(p.deviceId_, 1);
    CloseComm(p.deviceId_);
  }

  static void SetLine(TCommPort& p, uint16_t baud, char parity, uint8_t dataBits,
                      uint8_t stopBits) {
    DCB dcb{};
    GetCommState(p.deviceId_, &dcb);
    dcb.BaudRate = BaudRateField(baud);
    ApplyLineFormat(dcb, parity, dataBits, stopBits);
    SetCommState(&dcb);
    EventSetup(p);
  }

  // The driver's rate indexes; other bauds (57600) go in as they are.
  static uint16_t BaudRateField(uint16_t baud) {
    switch (baud) {
      case 300: return 0xFF11;
      case 600: return 0xFF12;
      case 1200: return 0xFF13;
      case 2400: return 0xFF14;
      case 4800: return 0xFF15;
      case 9600: return 0xFF16;
      case 19200: return 0xFF18;
      case 38400: return 0xFF1B;
      case 1152: return 0xFF23;  // stands for 115200
      default: return baud;
    }
  }

  static void UpdateStatus(TCommPort& p) {
    uint16_t ev = GetCommEventMask(p.deviceId_, 0xFFFF);
    if (ev & EV_BREAK) ClearCommBreak(p.deviceId_);
    COMSTAT stat{};
    GetCommError(p.deviceId_, &stat);
    p.inputCount_ = stat.cbInQue;
    p.transmitEmpty_ = stat.cbOutQue == 0;
  }

  static bool InputWaiting(TCommPort& p) {
    COMSTAT stat{};
    GetCommError(p.deviceId_, &stat);
    return stat.cbInQue > 0;
  }

  static int Read(TCommPort& p, uint8_t* buf, int max) {
    return ReadComm(p.deviceId_, buf, static_cast<int16_t>(max));
  }

  static int Write(TCommPort& p, const uint8_t* bytes, int n) {
    return WriteComm(p.deviceId_, bytes, static_cast<int16_t>(n));
  }

  static void Escape(TCommPort& p, int code) {
    EscapeCommFunction(p.deviceId_, static_cast<int16_t>(code));
  }

  static uint32_t ModemStatus(TCommPort& p) {
    return p.modemStatusPtr_ ? *p.modemStatusPtr_ : 0;
  }

  static void FlushInput(TCommPort& p) { FlushComm(p.deviceId_, 1); }
};

const CommBackend kComm16Backend = {
    .open = &Comm16Backend::Open,
    .close = &Comm16Backend::Close,
    .setLine = &Comm16Backend::SetLine,
    .updateStatus = &Comm16Backend::UpdateStatus,
    .inputWaiting = &Comm16Backend::InputWaiting,
    .read = &Comm16Backend::Read,
    .write = &Comm16Backend::Write,
    .escape = &Comm16Backend::Escape,
    .modemStatus = &Comm16Backend::ModemStatus,
    .flushInput = &Comm16Backend::FlushInput,
};
