// TCommPort's 32-bit back-end: kernel32's serial functions, called through Call32.

#include "platform/winapi/kernel32.h"
#include "serial/call32/call32.h"
#include "serial/comm_backend.h"
#include "serial/comm_port.h"
#include "serial/kernel32_declare.h"

using platform::win32::COMSTAT;
using platform::win32::DCB;

struct Comm32Backend {
  // The handle as a call argument: its 32 bits, as kernel32 gave them.
  static uintptr_t Handle(const TCommPort& p) {
    return static_cast<uint32_t>(p.portHandle_);
  }

  static bool Open(TCommPort& p, const std::string& device) {
    p.portHandle_ = OpenWin32Device(device);
    if (p.portHandle_ < 0) return false;
    Call32Invoke(fnSetupComm, {Handle(p), 2048, 2048});
    DCB dcb{};
    Call32Invoke(fnGetCommState, {Handle(p), Call32Ptr(&dcb)});
    // Binary with parity checking, DTR and RTS on, no flow control of any kind.
    dcb.Flags = 0x00001013;
    Call32Invoke(fnSetCommState, {Handle(p), Call32Ptr(&dcb)});
    return true;
  }

  static void Close(TCommPort& p) {
    Call32Invoke(fnPurgeComm, {Handle(p), 0x0F});
    Call32Invoke(fnCloseHandle, {Handle(p)});
  }

  static void SetLine(TCommPort& p, uint16_t baud, char parity, uint8_t dataBits,
                      uint8_t stopBits) {
    DCB dcb{};
    Call32Invoke(fnGetCommState, {Handle(p), Call32Ptr(&dcb)});
    dcb.BaudRate = baud == 1152 ? 115200u : baud;  // 1152 stands for 115200
    ApplyLineFormat(dcb, parity, dataBits, stopBits);
    Call32Invoke(fnSetCommState, {Handle(p), Call32Ptr(&dcb)});
  }

  static void UpdateStatus(TCommPort& p) {
    uint32_t v = 0;
    // A failed call reads as every input inactive, whatever it left in v.
    p.modemStatus_ =
        Call32Invoke(fnGetCommModemStatus, {Handle(p), Call32Ptr(&v)}) > 0 ? v : 0;
    uint32_t errors = 0;
    COMSTAT stat{};
    if (Call32Invoke(fnClearCommError, {Handle(p), Call32Ptr(&errors), Call32Ptr(&stat)}) == 0)
      stat = COMSTAT{};  // nothing known: no input, nothing waiting to go
    p.inputCount_ = stat.cbInQue;
    p.transmitEmpty_ = stat.cbOutQue == 0;
  }

  static bool InputWaiting(TCommPort& p) { return p.inputCount_ > 0; }

  static int Read(TCommPort& p, uint8_t* buf, int max) {
    uint32_t n = 0;
    if (Call32Invoke(fnReadFile, {Handle(p), Call32Ptr(buf), static_cast<uintptr_t>(max),
                                  Call32Ptr(&n), 0}) == 0)
      return 0;  // a read error counts as nothing received
    return n > static_cast<uint32_t>(max) ? max : static_cast<int>(n);
  }

  static int Write(TCommPort& p, const uint8_t* bytes, int n) {
    uint32_t written = 0;
    int32_t ok = Call32Invoke(fnWriteFile, {Handle(p), Call32Ptr(bytes),
                                            static_cast<uintptr_t>(n), Call32Ptr(&written), 0});
    if (ok == 0) {
      UpdateStatus(p);  // clears the port's error state before the next try
      return 0;
    }
    return written > static_cast<uint32_t>(n) ? n : static_cast<int>(written);
  }

  static void Escape(TCommPort& p, int code) {
    Call32Invoke(fnEscapeCommFunction, {Handle(p), static_cast<uintptr_t>(code)});
  }

  static uint32_t ModemStatus(TCommPort& p) { return p.modemStatus_; }

  // Purges both queues: bytes queued for sending and not yet sent go too.
  static void FlushInput(TCommPort& p) { Call32Invoke(fnPurgeComm, {Handle(p), 0x0F}); }
};

const CommBackend kComm32Backend = {
    .open = &Comm32Backend::Open,
    .close = &Comm32Backend::Close,
    .setLine = &Comm32Backend::SetLine,
    .updateStatus = &Comm32Backend::UpdateStatus,
    .inputWaiting = &Comm32Backend::InputWaiting,
    .read = &Comm32Backend::Read,
    .write = &Comm32Backend::Write,
    .escape = &Comm32Backend::Escape,
    .modemStatus = &Comm32Backend::ModemStatus,
    .flushInput = &Comm32Backend::FlushInput,
};
