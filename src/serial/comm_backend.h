// The steps of TCommPort that differ between its two back-ends: the 16-bit comm driver
// (comm16.cc) and kernel32 through Call32 (comm32.cc). The common logic of the operations
// (receive buffer, write retries, transmit wait, where the status poll goes) stays in
// comm_port.cc and calls these steps.
//
// Each back-end is a struct of static steps, a friend of TCommPort so that it keeps its own
// fields there (device identifier and event word for the driver, port handle and modem status
// for kernel32), and a table of pointers to those steps.
#pragma once
#include <cctype>
#include <cstdint>
#include <string>

class TCommPort;

struct CommBackend {
  // Opens the device ("COM1:".."COM4:", or a device name) and gives the line the binary
  // settings of an open. False: the back-end refused the port; nothing is left to close.
  bool (*open)(TCommPort& port, const std::string& device);
  // Discards both queues and closes.
  void (*close)(TCommPort& port);
  // Baud (1152 stands for 115200), parity letter, data bits, stop bits; values the mapping
  // does not know leave their setting as it was.
  void (*setLine)(TCommPort& port, uint16_t baud, char parity, uint8_t dataBits,
                  uint8_t stopBits);
  // The status poll: clears line errors and breaks, sets inputCount_ (when the back-end keeps
  // it), transmitEmpty_ and the modem status the back-end reads.
  void (*updateStatus)(TCommPort& port);
  // DataReady's last step, with the receive buffer empty: are bytes waiting in the driver?
  bool (*inputWaiting)(TCommPort& port);
  // One driver read of at most max bytes into buf: the count, below 1 for nothing.
  int (*read)(TCommPort& port, uint8_t* buf, int max);
  // One write attempt of the whole run of bytes: the count accepted, negative on error.
  int (*write)(TCommPort& port, const uint8_t* bytes, int n);
  // EscapeCommFunction codes: 3 SETRTS, 4 CLRRTS, 5 SETDTR, 6 CLRDTR.
  void (*escape)(TCommPort& port, int code);
  // The modem status bits as the last poll left them: 0x10 CTS, 0x20 DSR, 0x80 DCD.
  uint32_t (*modemStatus)(TCommPort& port);
  // Discards what the driver holds for input (kernel32 purges both queues).
  void (*flushInput)(TCommPort& port);
};

constexpr int kEscSetRts = 3;
constexpr int kEscClrRts = 4;
constexpr int kEscSetDtr = 5;
constexpr int kEscClrDtr = 6;

// The two back-ends: the 16-bit comm driver (comm16.cc) and kernel32 through Call32
// (comm32.cc).
extern const CommBackend kComm16Backend;
extern const CommBackend kComm32Backend;

// The 32-bit back-end's start-up installs its table here before it sets UseWin32Comm; until a
// table is installed every operation uses the 16-bit back-end. nullptr removes it again.
void SetWin32CommBackend(const CommBackend* backend);

// The back-end chosen for this run: the installed 32-bit table when UseWin32Comm is set.
const CommBackend& ActiveCommBackend();

// SetLine's rule for the format fields, the same for the driver's record and kernel32's:
// "E", "O" and "N" (either case) set the parity 2, 1 and 0; 7 or 8 data bits; 1 stop bit is
// 0, 2 stop bits 2. Anything else leaves its field as it was.
template <class Dcb>
void ApplyLineFormat(Dcb& dcb, char parity, uint8_t dataBits, uint8_t stopBits) {
  switch (std::toupper(static_cast<unsigned char>(parity))) {
    case 'E': dcb.Parity = 2; break;
    case 'O': dcb.Parity = 1; break;
    case 'N': dcb.Parity = 0; break;
    default: break;
  }
  if (dataBits == 7 || dataBits == 8) dcb.ByteSize = dataBits;
  if (stopBits == 1) dcb.StopBits = 0;
  if (stopBits == 2) dcb.StopBits = 2;
}
