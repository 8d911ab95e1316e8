// The 32-bit back-end's start-up: the fourteen kernel32 functions it calls through Call32, and
// the choice of back-end for the whole run.
#pragma once
#include <cstdint>
#include <string>

#include "serial/comm_backend.h"

// The identifiers the declarations gave, one per function.
extern int32_t fnGetCommModemStatus;
extern int32_t fnCreateFile;
extern int32_t fnCloseHandle;
extern int32_t fnClearCommError;
extern int32_t fnBuildCommDCB;
extern int32_t fnEscapeCommFunction;
extern int32_t fnSetCommState;
extern int32_t fnGetCommState;
extern int32_t fnFlushFileBuffers;
extern int32_t fnReadFile;
extern int32_t fnWriteFile;
extern int32_t fnSetupComm;
extern int32_t fnSetCommTimeouts;
extern int32_t fnPurgeComm;

// Declares all fourteen (every one, even after a failure) and sets UseWin32Comm when none
// failed. Runs once, after Call32Init and before SerialUnitInit.
void DeclareWin32Functions();

// Opens "COM<p>:" with kernel32 and makes its reads return at once: the 32-bit handle,
// negative when the port cannot be opened.
int32_t OpenWin32Port(uint8_t portNumber);
// The same for a device by name (a path).
int32_t OpenWin32Device(const std::string& device);
