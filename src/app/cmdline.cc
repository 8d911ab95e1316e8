#include "app/cmdline.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "app/info_options.h"
#include "app/open_reason.h"
#include "app/run_options.h"
#include "device/commands.h"
#include "state/run_state.h"
#include "console/console_io.h"
#include "platform/exit_chain.h"
#include "platform/line/serial_line.h"
#include "platform/program_args.h"
#include "platform/trace.h"
#include "serial/comm_port.h"

namespace {

// The port numbers a command line may give; with a device named, one of these among the
// numbers is a port given as well.
bool IsPortNumber(int32_t n) { return n >= 1 && n <= 4; }

// The number an all-digit argument stands for. Numbers too long for 32 bits read as the
// largest value, so that no overflow can turn one into a port or a baud it never was.
int32_t DigitsValue(const Text& s) {
  size_t first = s.find_first_not_of('0');
  if (first != Text::npos && s.size() - first > 9) return INT32_MAX;
  return LeadingInt(s);
}

// A port number as RunState keeps it (16-bit): anything larger is simply not a port.
int16_t AsPortNumber(int32_t n) { return n > INT16_MAX ? INT16_MAX : static_cast<int16_t>(n); }

bool IsDeviceName(const Text& s) { return platform::NamesDevice(s); }

// The arguments of the command line proper, the run options left out; and the first fault an
// option had.
int g_argumentCount = 0;
Text g_optionError;

bool AnyAction() {
  for (const TAction& a : kActions)
    if (RunState.*a.flag) return true;
  return false;
}

}  // namespace

const char kBannerVersionLine[] = "Version 1.41 14-Mar-02";

void PrintBanner() {
  ConWriteLn("Keldrim Vantorel Setter");
  ConWriteLn("Copyright (C) Keldrim");
  ConWriteLn(kBannerVersionLine);
  ConWriteLn("");
}

void PrintUsage() {
  ConWriteLn("Usage:");
  ConWriteLn(" VTSET port baud action");
  ConWriteLn("");
  ConWriteLn(" where port is 1, 2, 3, 4 (the COMx port)");
  ConWriteLn("       baud is 300-19200, 57600");
  ConWriteLn("       action is F - find baud rate");
  ConWriteLn("                 ? - show information");
  ConWriteLn("                 C - configure");
  ConWriteLn("                 R - reset status");
  ConWriteLn("                 D - delete all data");
  ConWriteLn("                 G - get all data to DOWNLOAD.RAW");
  ConWriteLn(" e.g. VTSET 2 57600 ?");
  ConWriteLn("      VTSET 2 F ?");
}

bool IsAllDigits(const Text& s) {
  if (s.empty()) return false;
  for (char ch : s)
    if (!IsDigit(ch)) return false;
  return true;
}

bool IsValidBaud(int32_t baud) {
  for (int32_t b : kPcBauds)
    if (b == baud) return true;
  return false;
}

bool ParseCommandLine() {
  RunState.PortNumber = -1;
  RunState.Baud = -1;
  for (const TAction& a : kActions) RunState.*a.flag = false;
  RunState.Device.clear();
  g_argumentCount = 0;
  g_optionError.clear();

  // A device named anywhere makes every number a baud, so look for one first.
  int devices = 0;
  for (int i = 1; i <= platform::ParamCount(); ++i) {
    Text arg = platform::ParamStr(i);
    if (IsRunOption(arg)) continue;
    if (IsDeviceName(arg)) {
      ++devices;
      if (RunState.Device.empty()) RunState.Device = arg;
    }
  }
  bool portGivenToo = false;

  for (int i = 1; i <= platform::ParamCount(); ++i) {
    Text arg = platform::ParamStr(i);
    Text why;
    OptionResult option = ParseRunOption(arg, &why);
    if (option == OptionResult::kBad && g_optionError.empty()) g_optionError = why;
    if (option != OptionResult::kNotOption) continue;
    ++g_argumentCount;
    if (IsDeviceName(arg)) continue;
    if (IsAllDigits(arg)) {
      int32_t n = DigitsValue(arg);
      if (devices > 0) {
        if (IsPortNumber(n)) portGivenToo = true;
        RunState.Baud = n;
      } else if (RunState.PortNumber > 0) {
        RunState.Baud = n;
      } else {
        RunState.PortNumber = AsPortNumber(n);
      }
      continue;
    }
    const char first = UpperStr(arg)[0];
    for (const TAction& a : kActions)
      if (first != '\0' && std::strchr(a.letters, first) != nullptr) RunState.*a.flag = true;
  }
  if (RunState.Download) RunState.DeleteAll = false;

  RunState.PortName =
      devices > 0 ? RunState.Device : "COM" + IntStr(RunState.PortNumber);
  return devices <= 1 && !portGivenToo;
}

bool CommandLineIsGood() {
  if (g_argumentCount < 2) return false;
  if (!AnyAction()) return false;
  if (RunState.Device.empty() && !IsPortNumber(RunState.PortNumber)) return false;
  if (!(RunState.Baud > 0 || RunState.FindBaud)) return false;
  if (!(RunState.Baud <= 0 || IsValidBaud(RunState.Baud))) return false;
  return true;
}

void SetupRun() {
  AnswerInfoOption();  // --help, --version, --list: answered without the banner, then halt
  RunState.DeviceVersion = 100;
  PrintBanner();
  bool onePort = ParseCommandLine();
  if (g_optionError.empty()) RunOptionsFitActions(&g_optionError);
  if (!g_optionError.empty()) {
    ConWriteLn("** " + g_optionError);
    ConWriteLn();
  }
  if (!g_optionError.empty() || !onePort || !CommandLineIsGood()) {
    PrintUsage();
    FinishAndHalt(1);
  }
  if (!RunState.TraceFile.empty()) {
    std::string why;
    if (!platform::TraceOpen(RunState.TraceFile, &why)) {
      ConWriteLn("** Cannot write the trace " + RunState.TraceFile + ": " + why);
      FinishAndHalt(1);
    }
    platform::TraceEvent("run", "milliseconds since the start, kind, event; bytes in hex, then "
                                "as text with . for the unprintable");
    platform::TraceEvent("run", "vtset " + RunState.PortName +
                                    (RunState.Baud > 0 ? " at " + IntStr(RunState.Baud) + " baud"
                                                       : Text(", baud to be found")));
  }
  CommPort = RunState.Device.empty()
                 ? TCommPort::Open(static_cast<uint8_t>(RunState.PortNumber))
                 : TCommPort::OpenNamed(RunState.Device);
  if (CommPort == nullptr) {
    ConWriteLn("** COM PORT IS NOT AVAILABLE **");
    ConWriteLn(NotAvailableReason(platform::LastOpenFailure()));
    FinishAndHalt(2);
  }
  if (RunState.Baud > 0) CommPort->SetLine(static_cast<uint16_t>(RunState.Baud), 'N', 8, 1);
  RunState.RemotePacket = false;
}

void ClosePort() {
  delete CommPort;
  CommPort = nullptr;
}

void FinishAndHalt(int16_t code) {
  ConWriteLn("(Press Alt-F4 to close this window)");
  ConFlush();
  platform::Halt(code);
}
