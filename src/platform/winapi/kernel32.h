// kernel32's serial functions, as the 32-bit world offers them to the generic thunks: a
// communications handle from CreateFileA owns one SerialLine from OpenLine, so the devices, their
// names ("COM1:".."COM4:" or a device) and the exclusive open are those of the comm driver.
//
// Reads never wait: whatever the timeouts say, ReadFile returns at once with what has arrived.
// Writes take what fits in the transmit queue and report the count.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/winapi/module_table.h"

namespace platform::win32 {

#pragma pack(push, 1)
// Device control block of the 32-bit comm functions.
struct DCB {
  uint32_t DCBlength;  // 28
  uint32_t BaudRate;   // the baud itself
  uint32_t Flags;      // fBinary bit 0, fParity bit 1, fDtrControl bits 4-5, fRtsControl 12-13
  uint16_t wReserved;
  uint16_t XonLim;
  uint16_t XoffLim;
  uint8_t ByteSize;  // 5..8
  uint8_t Parity;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t StopBits;  // 0 one, 1 one and a half, 2 two
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  uint16_t wReserved1;
};
static_assert(sizeof(DCB) == 28, "the 32-bit DCB is 28 bytes");

struct COMSTAT {
  uint32_t Flags;     // fCtsHold.. fTxim; always 0 here
  uint32_t cbInQue;   // received, not yet read
  uint32_t cbOutQue;  // queued, not yet sent
};
static_assert(sizeof(COMSTAT) == 12, "the 32-bit COMSTAT is 12 bytes");

struct COMMTIMEOUTS {
  uint32_t ReadIntervalTimeout;
  uint32_t ReadTotalTimeoutMultiplier;
  uint32_t ReadTotalTimeoutConstant;
  uint32_t WriteTotalTimeoutMultiplier;
  uint32_t WriteTotalTimeoutConstant;
};
static_assert(sizeof(COMMTIMEOUTS) == 20, "COMMTIMEOUTS is 20 bytes");
#pragma pack(pop)

constexpr uint32_t GENERIC_READ = 0x80000000;
constexpr uint32_t GENERIC_WRITE = 0x40000000;
constexpr uint32_t OPEN_EXISTING = 3;
constexpr uint32_t INVALID_HANDLE_VALUE = 0xFFFFFFFF;

constexpr uint32_t DTR_CONTROL_MASK = 0x00000030;
constexpr uint32_t DTR_CONTROL_ENABLE = 0x00000010;
constexpr uint32_t RTS_CONTROL_MASK = 0x00003000;
constexpr uint32_t RTS_CONTROL_ENABLE = 0x00001000;

constexpr uint32_t PURGE_TXABORT = 0x1;
constexpr uint32_t PURGE_RXABORT = 0x2;
constexpr uint32_t PURGE_TXCLEAR = 0x4;
constexpr uint32_t PURGE_RXCLEAR = 0x8;

constexpr uint32_t SETRTS = 3;
constexpr uint32_t CLRRTS = 4;
constexpr uint32_t SETDTR = 5;
constexpr uint32_t CLRDTR = 6;

constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_GEN_FAILURE = 31;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;

// The module's exports: the fourteen serial functions under their export names (CreateFileA and
// BuildCommDCBA, the others as named) and GetLastError.
std::vector<Win32Export> Kernel32Exports();

}  // namespace platform::win32
