#include "platform/winapi/kernel32.h"

#include <cstring>
#include <map>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/line/parity_codes.h"
#include "platform/line/serial_line.h"
#include "platform/winapi/system_kernel32.h"

namespace platform::win32 {
namespace {

// One communications handle: its line and what the program set on it.
struct CommFile {
  std::unique_ptr<SerialLine> line;
  std::string name;
  uint32_t flags = 0x1011;  // fBinary, DTR and RTS enabled, as a port comes up
  uint32_t inQueue = 0;  // as SetupComm asked; the line's own queue serves either way
  uint32_t outQueue = 4096;
  COMMTIMEOUTS timeouts{};
};

std::map<uint32_t, CommFile> g_files;
// Far above any handle a system gives out, so that both kinds can be open side by side.
uint32_t g_nextHandle = 0x10000040;

template <typename T>
T* Ptr(uintptr_t arg) {
  return reinterpret_cast<T*>(arg);
}

uint32_t Fail(uint32_t error) {
  SetLastError32(error);
  return 0;
}

uint32_t FailOpen(uint32_t error) {
  SetLastError32(error);
  return INVALID_HANDLE_VALUE;
}

// The port's handle is looked up on every call, several a byte: the last one found is kept
// (map nodes stay where they are until erased, and CloseHandle forgets it).
uint32_t g_lastHandle = 0;
CommFile* g_lastFile = nullptr;

CommFile* FindFile(uint32_t h) {
  auto it = g_files.find(h);
  if (it == g_files.end()) return nullptr;
  g_lastHandle = h;
  g_lastFile = &it->second;
  return g_lastFile;
}

inline CommFile* File(uintptr_t handle) {
  uint32_t h = static_cast<uint32_t>(handle);
  if (h == g_lastHandle && g_lastFile != nullptr)
    return g_lastFile;
  return FindFile(h);
}

// Lines have no 1.5 stop bits; such a setting is refused.
bool StopBitsFor(uint8_t code, uint8_t* bits) {
  if (code == 0) *bits = 1;
  else if (code == 2) *bits = 2;
  else return false;
  return true;
}

void ApplyControlLines(CommFile& f) {
  f.line->SetDTR((f.flags & DTR_CONTROL_MASK) == DTR_CONTROL_ENABLE);
  f.line->SetRTS((f.flags & RTS_CONTROL_MASK) == RTS_CONTROL_ENABLE);
}

// The exports, each over its argument block in the published parameter order.

uint32_t CreateFileA(const uintptr_t* a) {
  const char* name = Ptr<const char>(a[0]);
  uint32_t access = static_cast<uint32_t>(a[1]);
  if (name == nullptr || *name == '\0') return FailOpen(ERROR_FILE_NOT_FOUND);
  if (static_cast<uint32_t>(a[4]) != OPEN_EXISTING || access == 0)
    return FailOpen(ERROR_INVALID_PARAMETER);
  std::string device = name;
  for (const auto& [h, f] : g_files)
    if (f.name == device) return FailOpen(ERROR_ACCESS_DENIED);
  std::string why;
  std::unique_ptr<SerialLine> line = OpenLine(device, &why);
  if (!line) return FailOpen(ERROR_FILE_NOT_FOUND);
  uint32_t handle = g_nextHandle;
  g_nextHandle += 4;
  CommFile& f = g_files[handle];
  f.line = std::move(line);
  f.name = device;
  ApplyControlLines(f);
  SetLastError32(0);
  return handle;
}

uint32_t CloseHandle(const uintptr_t* a) {
  g_lastFile = nullptr;
  if (g_files.erase(static_cast<uint32_t>(a[0])) == 0) return Fail(ERROR_INVALID_HANDLE);
  return 1;
}

uint32_t SetupComm(const uintptr_t* a) {
  CommFile* f = File(a[0]);
  if (f == nullptr) return Fail(ERROR_INVALID_HANDLE);
  f->inQueue = static_cast<uint32_t>(a[1]);
  if (a[2] != 0) f->outQueue = static_cast<uint32_t>(a[2]);
  return 1;
}

uint32_t GetCommState(const uintptr_t* a) {
  CommFile* f = File(a[0]);
  DCB* dcb = Ptr<DCB>(a[1]);
  if (f == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (dcb == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  LineSettings s = f->line->Settings();
  std::memset(dcb, 0, sizeof *dcb);
  dcb->DCBlength = sizeof(DCB);
  dcb->BaudRate = s.baud;
  dcb->Flags = f->flags;
  dcb->XonLim = 2048;
  dcb->XoffLim = 512;
  dcb->ByteSize = s.dataBits;
  dcb->Parity = ParityCode(s.parity);
  dcb->StopBits = s.stopBits == 2 ? 2 : 0;
  dcb->XonChar = 0x11;
  dcb->XoffChar = 0x13;
  return 1;
}

uint32_t SetCommState(const uintptr_t* a) {
  CommFile* f = File(a[0]);
  const DCB* dcb = Ptr<const DCB>(a[1]);
  if (f == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (dcb == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  LineSettings s;
  s.baud = dcb->BaudRate;
  s.dataBits = dcb->ByteSize;
  if (dcb->BaudRate == 0 || dcb->ByteSize < 5 || dcb->ByteSize > 8 || dcb->Parity > 4 ||
      !StopBitsFor(dcb->StopBits, &s.stopBits))
    return Fail(ERROR_INVALID_PARAMETER);
  s.parity = ParityLetter(dcb->Parity, 'N');
  f->line->Configure(s);
  f->flags = dcb->Flags;
  ApplyControlLines(*f);
  return 1;
}

uint32_t SetCommTimeouts(const uintptr_t* a) {
  CommFile* f = File(a[0]);
  const COMMTIMEOUTS* t = Ptr<const COMMTIMEOUTS>(a[1]);
  if (f == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (t == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  f->timeouts = *t;
  return 1;
}

uint32_t ReadFile(const uintptr_t* a) {
  CommFile* f = File(a[0]);
  uint8_t* buf = Ptr<uint8_t>(a[1]);
  uint32_t want = static_cast<uint32_t>(a[2]);
  uint32_t* got = Ptr<uint32_t>(a[3]);
  if (got) *got = 0;
  if (f == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (buf == nullptr && want > 0) return Fail(ERROR_INVALID_PARAMETER);
  if (a[4] != 0) return Fail(ERROR_INVALID_PARAMETER);  // the handle was not opened overlapped
  int max = want > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(want);
  int n = max > 0 ? f->line->Read(buf, max) : 0;
  if (n < 0) return Fail(ERROR_GEN_FAILURE);
  if (got) *got = static_cast<uint32_t>(n);
  return 1;
}

uint32_t WriteFile(const uintptr_t* a) {
  CommFile* f = File(a[0]);
  const uint8_t* buf = Ptr<const uint8_t>(a[1]);
  uint32_t n = static_cast<uint32_t>(a[2]);
  uint32_t* written = Ptr<uint32_t>(a[3]);
  if (written) *written = 0;
  if (f == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if ((buf == nullptr && n > 0) || a[4] != 0) return Fail(ERROR_INVALID_PARAMETER);
  // Only what fits in the transmit queue is taken.
  int queued = f->line->OutputCount();
  if (queued < 0) return Fail(ERROR_GEN_FAILURE);
  uint32_t room = static_cast<uint32_t>(queued) >= f->outQueue
                      ? 0
                      : f->outQueue - static_cast<uint32_t>(queued);
  uint32_t take = n < room ? n : room;
  int done = take > 0 ? f->line->Write(buf, static_cast<int>(take)) : 0;
  if (done < 0) return Fail(ERROR_GEN_FAILURE);
  if (written) *written = static_cast<uint32_t>(done);
  return 1;
}

uint32_t ClearCommError(const uintptr_t* a) {
  CommFile* f = File(a[0]);
  uint32_t* errors = Ptr<uint32_t>(a[1]);
  COMSTAT* stat = Ptr<COMSTAT>(a[2]);
  if (f == nullptr) return Fail(ERROR_INVALID_HANDLE);
  // The lines report no framing, overrun or parity errors: there is never one to clear.
  if (errors) *errors = 0;
  if (stat) {
    int in = f->line->InputCount();
    int out = f->line->OutputCount();
    stat->Flags = 0;
    stat->cbInQue = in > 0 ? static_cast<uint32_t>(in) : 0;
    stat->cbOutQue = out > 0 ? static_cast<uint32_t>(out) : 0;
  }
  return 1;
}

uint32_t GetCommModemStatus(const uintptr_t* a) {
  CommFile* f = File(a[0]);
  uint32_t* status = Ptr<uint32_t>(a[1]);
  if (f == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (status == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *status = f->line->ModemStatus();  // the same bits: CTS 0x10, DSR 0x20, RLSD 0x80
  return 1;
}

uint32_t EscapeCommFunction(const uintptr_t* a) {
  CommFile* f = File(a[0]);
  if (f == nullptr) return Fail(ERROR_INVALID_HANDLE);
  switch (static_cast<uint32_t>(a[1])) {
    case SETRTS: f->line->SetRTS(true); return 1;
    case CLRRTS: f->line->SetRTS(false); return 1;
    case SETDTR: f->line->SetDTR(true); return 1;
    case CLRDTR: f->line->SetDTR(false); return 1;
    default: return Fail(ERROR_INVALID_PARAMETER);
  }
}

uint32_t PurgeComm(const uintptr_t* a) {
  CommFile* f = File(a[0]);
  uint32_t what = static_cast<uint32_t>(a[1]);
  if (f == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (what & ~0xFu) return Fail(ERROR_INVALID_PARAMETER);
  if (what & (PURGE_TXABORT | PURGE_TXCLEAR)) f->line->PurgeOutput();
  if (what & (PURGE_RXABORT | PURGE_RXCLEAR)) f->line->PurgeInput();
  return 1;
}

// Nothing is held above the line, so there is nothing to push out.
uint32_t FlushFileBuffers(const uintptr_t* a) {
  return File(a[0]) ? 1 : Fail(ERROR_INVALID_HANDLE);
}

// The old mode form "9600,n,8,1" into a DCB: baud, parity letter, data bits, stop bits.
uint32_t BuildCommDCBA(const uintptr_t* a) {
  const char* def = Ptr<const char>(a[0]);
  DCB* dcb = Ptr<DCB>(a[1]);
  if (def == nullptr || dcb == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  unsigned long baud = 0;
  const char* p = def;
  while (*p >= '0' && *p <= '9' && baud < 10000000) baud = baud * 10 + static_cast<unsigned>(*p++ - '0');
  if (baud == 0 || *p++ != ',') return Fail(ERROR_INVALID_PARAMETER);
  char parity = static_cast<char>(*p >= 'a' && *p <= 'z' ? *p - 32 : *p);
  static const char kLetters[] = "NOEMS";
  const char* at = parity ? std::strchr(kLetters, parity) : nullptr;
  if (at == nullptr || *++p != ',') return Fail(ERROR_INVALID_PARAMETER);
  ++p;
  if (*p < '5' || *p > '8' || p[1] != ',') return Fail(ERROR_INVALID_PARAMETER);
  uint8_t data = static_cast<uint8_t>(*p - '0');
  p += 2;
  if ((*p != '1' && *p != '2') || p[1] != '\0') return Fail(ERROR_INVALID_PARAMETER);
  dcb->DCBlength = sizeof(DCB);
  dcb->BaudRate = static_cast<uint32_t>(baud);
  dcb->ByteSize = data;
  dcb->Parity = static_cast<uint8_t>(at - kLetters);
  dcb->StopBits = *p == '2' ? 2 : 0;
  dcb->Flags |= 0x1;  // fBinary
  return 1;
}

uint32_t GetLastError(const uintptr_t*) { return LastError32(); }

// The exports, under their export names.
struct Def {
  const char* name;
  uint32_t argCount;
  Win32Proc::Plain proc;
};
constexpr Def kDefs[] = {
    {"GetCommModemStatus", 2, GetCommModemStatus},
    {"CreateFileA", 7, CreateFileA},
    {"CloseHandle", 1, CloseHandle},
    {"ClearCommError", 3, ClearCommError},
    {"BuildCommDCBA", 2, BuildCommDCBA},
    {"EscapeCommFunction", 2, EscapeCommFunction},
    {"SetCommState", 2, SetCommState},
    {"GetCommState", 2, GetCommState},
    {"FlushFileBuffers", 1, FlushFileBuffers},
    {"ReadFile", 5, ReadFile},
    {"WriteFile", 5, WriteFile},
    {"SetupComm", 3, SetupComm},
    {"SetCommTimeouts", 2, SetCommTimeouts},
    {"PurgeComm", 2, PurgeComm},
    {"GetLastError", 0, GetLastError},
};

// Neither is about a handle: both stay ours wherever the system has a kernel32.
constexpr bool RoutedToSystem(std::string_view name) {
  return name != "BuildCommDCBA" && name != "GetLastError";
}

// Where the system has a kernel32, a call goes to it unless it is about a handle of ours (or,
// for CreateFileA, a device only this program serves). One plain function per export.
template <size_t I>
uint32_t ToSystem(const uintptr_t* a) {
  constexpr Def d = kDefs[I];
  bool system;
  if constexpr (std::string_view(d.name) == "CreateFileA")
    system = a[0] != 0 && SystemOpens(Ptr<const char>(a[0]));
  else
    system = IsSystemHandle(static_cast<uint32_t>(a[0]));
  return system ? CallSystem(d.name, a) : d.proc(a);
}

// Decided once, when the module is made: without a system kernel32 (POSIX) every export is
// our function itself.
template <size_t... I>
std::vector<Win32Export> MakeExports(std::index_sequence<I...>) {
  const bool system = SystemKernel32Present();
  std::vector<Win32Export> out;
  out.reserve(sizeof...(I));
  (out.push_back({kDefs[I].name, kDefs[I].argCount,
                  system && RoutedToSystem(kDefs[I].name) ? Win32Proc(&ToSystem<I>)
                                                          : Win32Proc(kDefs[I].proc)}),
   ...);
  return out;
}

}  // namespace

std::vector<Win32Export> Kernel32Exports() {
  return MakeExports(std::make_index_sequence<std::size(kDefs)>());
}

}  // namespace platform::win32
