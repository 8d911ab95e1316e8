#include "serial/kernel32_declare.h"

#include "platform/winapi/kernel32.h"
#include "platform/winapi/win16_user.h"
#include "serial/call32/call32.h"
#include "serial/comm_backend.h"
#include "serial/comm_port.h"

int32_t fnGetCommModemStatus = -1;
int32_t fnCreateFile = -1;
int32_t fnCloseHandle = -1;
int32_t fnClearCommError = -1;
int32_t fnBuildCommDCB = -1;
int32_t fnEscapeCommFunction = -1;
int32_t fnSetCommState = -1;
int32_t fnGetCommState = -1;
int32_t fnFlushFileBuffers = -1;
int32_t fnReadFile = -1;
int32_t fnWriteFile = -1;
int32_t fnSetupComm = -1;
int32_t fnSetCommTimeouts = -1;
int32_t fnPurgeComm = -1;

void DeclareWin32Functions() {
  UseWin32Comm = false;
  struct Declaration {
    int32_t* id;
    const char* name;
    const char* argTemplate;
  };
  const Declaration table[] = {
      {&fnGetCommModemStatus, "GetCommModemStatus", "ip"},
      {&fnCreateFile, "CreateFile", "piiiiii"},
      {&fnCloseHandle, "CloseHandle", "i"},
      {&fnClearCommError, "ClearCommError", "ipp"},
      {&fnBuildCommDCB, "BuildCommDCB", "pp"},
      {&fnEscapeCommFunction, "EscapeCommFunction", "ii"},
      {&fnSetCommState, "SetCommState", "ip"},
      {&fnGetCommState, "GetCommState", "ip"},
      {&fnFlushFileBuffers, "FlushFileBuffers", "i"},
      {&fnReadFile, "ReadFile", "ipipp"},
      {&fnWriteFile, "WriteFile", "ipipp"},
      {&fnSetupComm, "SetupComm", "iii"},
      {&fnSetCommTimeouts, "SetCommTimeouts", "ip"},
      {&fnPurgeComm, "PurgeComm", "ii"},
  };
  for (const Declaration& d : table) *d.id = Call32Declare(d.name, "kernel32", d.argTemplate);
  if (!Call32Failed) {
    SetWin32CommBackend(&kComm32Backend);
    UseWin32Comm = true;
  }
}

int32_t OpenWin32Device(const std::string& device) {
  using namespace platform::win32;
  int32_t h = Call32Invoke(fnCreateFile, {Call32Ptr(device.c_str()), GENERIC_READ | GENERIC_WRITE,
                                          0, 0, OPEN_EXISTING, 0, 0});
  if (h >= 0) {
    // Reads return at once with what has arrived; writes have no time-out.
    COMMTIMEOUTS timeouts{0xFFFFFFFF, 0, 0, 0, 0};
    Call32Invoke(fnSetCommTimeouts, {static_cast<uintptr_t>(static_cast<uint32_t>(h)),
                                     Call32Ptr(&timeouts)});
  }
  return h;
}

int32_t OpenWin32Port(uint8_t portNumber) {
  char name[16];
  uintptr_t args[1] = {portNumber};
  platform::wvsprintf(name, sizeof name, "COM%d:", args);
  return OpenWin32Device(name);
}
