// The real kernel32's serial functions behind the program's kernel32 module. Arguments come as
// a block of machine words, pointers at full width; a handle travels as its 32 bits, which is
// all a Windows handle ever holds (they are defined to survive the cut to 32 bits and back by
// sign extension), and results keep their 32-bit meaning.
#include <windows.h>

#include <map>

#include "platform/line/rfc2217_line.h"
#include "platform/line/serial_line.h"
#include "platform/system_error_win32.h"
#include "platform/time/wait_handles_win32.h"
#include "platform/time/wait_registry.h"
#include "platform/trace.h"
#include "platform/winapi/system_kernel32.h"
#include "platform/winapi/module_table.h"

namespace platform::win32 {
namespace {

// The system's handles still open, each with its place among the lines the idle wait looks at:
// opened without overlapped I/O, a port cannot be waited on.
std::map<uint32_t, int> g_handles;

HANDLE H(uintptr_t arg) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(static_cast<int32_t>(static_cast<uint32_t>(arg))));
}

template <typename T>
T* P(uintptr_t arg) {
  return reinterpret_cast<T*>(arg);
}

DWORD D(uintptr_t arg) { return static_cast<DWORD>(arg); }

uint32_t Result(BOOL ok) {
  SetLastError32(ok ? 0 : GetLastError());
  return ok ? 1u : 0u;
}

uint32_t Open(const uintptr_t* a) {
  std::string device = DeviceForPortName(P<const char>(a[0]));
  HANDLE h = CreateFileA(device.c_str(), D(a[1]), D(a[2]), P<SECURITY_ATTRIBUTES>(a[3]), D(a[4]),
                         D(a[5]), H(a[6]));
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (TraceOn()) TraceEvent("line", "cannot open " + device + ": " + SystemErrorText(err));
    NoteOpenError(P<const char>(a[0]), err);
    SetLastError32(err);
    return 0xFFFFFFFFu;
  }
  if (TraceOn()) TraceEvent("line", "opened " + device);
  NoteOpenFailure(OpenFailure{});
  uint32_t handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h));
  int id = NewPolledLineId();
  g_handles[handle] = id;
  WatchFd(id, 1);
  SetLastError32(0);
  return handle;
}

}  // namespace

bool SystemOpens(const std::string& device) {
  return !IsRfc2217Name(device) && !LineOpenerReplaced();
}

bool SystemKernel32Present() { return true; }

// Asked on every call: with no system handle open (a line of ours), no look-up.
bool IsSystemHandle(uint32_t handle) { return !g_handles.empty() && g_handles.count(handle) != 0; }

uint32_t CallSystem(const std::string& name, const uintptr_t* a) {
  if (name == "CreateFileA") return Open(a);
  HANDLE h = H(a[0]);
  if (name == "CloseHandle") {
    auto it = g_handles.find(static_cast<uint32_t>(a[0]));
    if (it != g_handles.end()) {
      UnwatchFd(it->second);
      g_handles.erase(it);
      if (TraceOn()) TraceEvent("line", "closed");
    }
    return Result(CloseHandle(h));
  }
  if (name == "SetupComm") return Result(SetupComm(h, D(a[1]), D(a[2])));
  if (name == "GetCommState") return Result(GetCommState(h, P<DCB>(a[1])));
  if (name == "SetCommState") return Result(SetCommState(h, P<DCB>(a[1])));
  if (name == "SetCommTimeouts") return Result(SetCommTimeouts(h, P<COMMTIMEOUTS>(a[1])));
  // The wire in the trace, as a line of ours would show it.
  if (name == "ReadFile") {
    uint32_t ok = Result(ReadFile(h, P<void>(a[1]), D(a[2]), P<DWORD>(a[3]), P<OVERLAPPED>(a[4])));
    if (TraceOn() && ok && a[3] && *P<DWORD>(a[3]) > 0)
      TraceBytes(false, P<const uint8_t>(a[1]), static_cast<int>(*P<DWORD>(a[3])));
    return ok;
  }
  if (name == "WriteFile") {
    uint32_t ok = Result(WriteFile(h, P<const void>(a[1]), D(a[2]), P<DWORD>(a[3]), P<OVERLAPPED>(a[4])));
    if (TraceOn() && ok && a[3] && *P<DWORD>(a[3]) > 0)
      TraceBytes(true, P<const uint8_t>(a[1]), static_cast<int>(*P<DWORD>(a[3])));
    return ok;
  }
  if (name == "ClearCommError") return Result(ClearCommError(h, P<DWORD>(a[1]), P<COMSTAT>(a[2])));
  if (name == "GetCommModemStatus") return Result(GetCommModemStatus(h, P<DWORD>(a[1])));
  if (name == "EscapeCommFunction") return Result(EscapeCommFunction(h, D(a[1])));
  if (name == "PurgeComm") return Result(PurgeComm(h, D(a[1])));
  if (name == "FlushFileBuffers") return Result(FlushFileBuffers(h));
  SetLastError32(ERROR_INVALID_FUNCTION);
  return 0;
}

}  // namespace platform::win32
