// TCommPort: the program's one way to the serial line. Each operation is served by the 16-bit
// comm driver back-end or, when UseWin32Comm is set, by the kernel32 back-end through Call32.
#pragma once
#include <cstdint>
#include <string>

#include "text/text.h"

extern bool UseWin32Comm;  // chosen once at start-up (DeclareWin32Functions); false by default

class TCommPort {
 public:
  // Opens COM port 1..4; nullptr when it cannot be opened.
  static TCommPort* Open(uint8_t portNumber);
  // Opens a port by device name (a path, rfc2217://...): the same steps as Open.
  static TCommPort* OpenNamed(const std::string& device);
  virtual ~TCommPort();  // Close: unregisters, discards both queues, closes, frees

  void SetLine(uint16_t baud, char parity, uint8_t dataBits, uint8_t stopBits);
  // The baud of the last SetLine, 0 before the first: what a byte costs on the wire.
  uint16_t LineBaud() const { return lineBaud_; }
  bool DataReady();
  bool ReadByte(uint8_t& out);
  void WriteByte(uint8_t b);
  void WriteText(const Text& text);
  void FlushInput();
  void SetDTR(bool on);
  void SetRTS(bool on);
  bool DSR();
  bool CTS();
  bool DCD();

 private:
  TCommPort() = default;
  void UpdateStatus();
  void WaitTxDrain();
  void WriteBytes(const uint8_t* bytes, int n);

  bool openFailed_ = false;
  uint16_t lineBaud_ = 0;
  int16_t deviceId_ = 0;       // 16-bit back-end: OpenComm's result
  int32_t portHandle_ = 0;     // 32-bit back-end: CreateFile's result
  uint8_t* eventWord_ = nullptr;
  uint8_t* modemStatusPtr_ = nullptr;  // eventWord_ + 35
  uint32_t inputCount_ = 0;
  bool transmitEmpty_ = false;
  bool writeGaveUp_ = false;  // the last write took nothing; cleared by a byte read
  uint32_t modemStatus_ = 0;
  uint8_t receiveBuffer_[256] = {};
  uint16_t readIndex_ = 0;
  int16_t byteCount_ = 0;

  friend struct CommPortTestAccess;
  // The back-ends' steps keep their own fields here (comm_backend.h).
  friend struct Comm16Backend;
  friend struct Comm32Backend;
};

extern TCommPort* CommPort;  // the one open port, owned by the entry

// Serial unit start-up: OpenPorts and the exit procedure that closes ports left open.
void SerialUnitInit();

// The tick functions of the transmit wait (milliseconds, wrap-safe).
uint32_t TickDeadline(uint32_t ms);
bool TickPassed(uint32_t deadline);
