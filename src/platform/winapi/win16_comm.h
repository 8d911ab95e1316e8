// The Windows 3.x comm driver functions that TCommPort's 16-bit back-end calls, over the
// platform's serial lines. Records and codes as the driver publishes them; each open id owns
// one SerialLine from OpenLine.
#pragma once
#include <cstdint>

namespace platform {

#pragma pack(push, 1)
// Device control block: the line's settings as the driver holds them.
struct DCB {
  uint8_t Id;          // the id OpenComm gave
  uint16_t BaudRate;   // a rate index 0xFF10.. (CBR_...), or the baud itself
  uint8_t ByteSize;    // 4..8
  uint8_t Parity;      // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t StopBits;    // 0 one, 1 one and a half, 2 two
  uint16_t RlsTimeout;
  uint16_t CtsTimeout;
  uint16_t DsrTimeout;
  uint16_t Flags;      // bit 0 fBinary; flow control and the rest above it
  char XonChar;
  char XoffChar;
  uint16_t XonLim;
  uint16_t XoffLim;
  char PeChar;
  char EofChar;
  char EvtChar;
  uint16_t TxDelay;
};
static_assert(sizeof(DCB) == 25, "the driver's DCB is 25 bytes, byte-packed");

// Queue state, as GetCommError reports it.
struct COMSTAT {
  uint8_t Status;     // fCtsHold.. fTxim bits; always 0 here
  uint16_t cbInQue;   // bytes received, not yet read
  uint16_t cbOutQue;  // bytes queued, not yet sent
};
static_assert(sizeof(COMSTAT) == 5, "the driver's COMSTAT is 5 bytes, byte-packed");
#pragma pack(pop)

// OpenComm's failures.
constexpr int16_t IE_BADID = -1;     // no such device name
constexpr int16_t IE_OPEN = -2;      // already open
constexpr int16_t IE_MEMORY = -4;    // no free id
constexpr int16_t IE_HARDWARE = -10; // the device cannot be had

// Events recorded in the event word.
constexpr uint16_t EV_RXCHAR = 0x0001;
constexpr uint16_t EV_TXEMPTY = 0x0004;
constexpr uint16_t EV_CTS = 0x0008;
constexpr uint16_t EV_DSR = 0x0010;
constexpr uint16_t EV_RLSD = 0x0020;
constexpr uint16_t EV_BREAK = 0x0040;

// EscapeCommFunction codes.
constexpr int16_t SETRTS = 3;
constexpr int16_t CLRRTS = 4;
constexpr int16_t SETDTR = 5;
constexpr int16_t CLRDTR = 6;

// Where the modem status register's copy sits, counted from the event word.
constexpr int kModemStatusOffset = 35;

int16_t OpenComm(const char* name, uint16_t inQueue, uint16_t outQueue);
int16_t CloseComm(int16_t id);
int16_t GetCommState(int16_t id, DCB* dcb);
int16_t SetCommState(const DCB* dcb);  // the DCB's Id names the device
int16_t ReadComm(int16_t id, void* buf, int16_t size);         // count; negative on error
int16_t WriteComm(int16_t id, const void* buf, int16_t size);  // count; negative on error
int16_t GetCommError(int16_t id, COMSTAT* stat);               // error word, then cleared
int16_t FlushComm(int16_t id, int16_t queue);                  // 0 transmit, 1 receive
int32_t EscapeCommFunction(int16_t id, int16_t func);
// Returns the address of the driver's event word; the modem status byte follows 35 bytes in.
uint8_t* SetCommEventMask(int16_t id, uint16_t mask);
uint16_t GetCommEventMask(int16_t id, uint16_t clearMask);  // the events, then clears those
bool EnableCommNotification(int16_t id, int16_t window, int16_t inTrigger, int16_t outTrigger);
int16_t ClearCommBreak(int16_t id);

}  // namespace platform
