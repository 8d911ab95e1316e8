#include "app/cmdline.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "app/info_options.h"
#include "app/open_reason.h"
#include "app/report.h"
#include "app/run_options.h"
#include "device/commands.h"
#include "state/run_state.h"
#include "state/run_report.h"
#include "console/console_io.h"
#include "platform/error_stream.h"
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
// What the reasons of a bad command line name: the first word that asks for no action, the
// baud as it was written, the second device or the port number given beside a device, and
// the letter of a delete that G cancelled.
Text g_strayWord;
Text g_baudText;
Text g_secondPort;
char g_droppedDelete = '\0';
Text g_portText;  // the argument that became the port number

bool AnyAction() {
  for (const TAction& a : kActions)
    if (RunState.*a.flag) return true;
  return false;
}

// An argument in the program's own "--" form that no option of ours takes. The single-dash
// ones stay what the command line always made of them: nothing, -h aside.
bool IsUnknownLongOption(const Text& arg) { return arg.starts_with("--") && !IsRunOption(arg); }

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
  g_strayWord.clear();
  g_baudText.clear();
  g_secondPort.clear();
  g_droppedDelete = '\0';
  g_portText.clear();

  // A device named anywhere makes every number a baud, so look for one first.
  int devices = 0;
  for (int i = 1; i <= platform::ParamCount(); ++i) {
    Text arg = platform::ParamStr(i);
    if (arg.starts_with("--")) continue;
    if (IsDeviceName(arg)) {
      ++devices;
      if (RunState.Device.empty())
        RunState.Device = arg;
      else if (g_secondPort.empty())
        g_secondPort = arg;
    }
  }
  bool portGivenToo = false;

  for (int i = 1; i <= platform::ParamCount(); ++i) {
    Text arg = platform::ParamStr(i);
    Text why;
    OptionResult option = ParseRunOption(arg, &why);
    if (option == OptionResult::kBad && g_optionError.empty()) g_optionError = why;
    if (option != OptionResult::kNotOption) continue;
    if (IsUnknownLongOption(arg)) {
      if (g_optionError.empty()) g_optionError = "unknown option " + arg + "; vtset --help lists them";
      continue;
    }
    ++g_argumentCount;
    if (IsDeviceName(arg)) continue;
    if (IsAllDigits(arg)) {
      int32_t n = DigitsValue(arg);
      if (devices > 0) {
        if (IsPortNumber(n) && !portGivenToo) {
          portGivenToo = true;
          if (g_secondPort.empty()) g_secondPort = "port number " + arg;
        }
        RunState.Baud = n;
        g_baudText = arg;
      } else if (RunState.PortNumber > 0) {
        RunState.Baud = n;
        g_baudText = arg;
      } else {
        RunState.PortNumber = AsPortNumber(n);
        g_portText = arg;
      }
      continue;
    }
    const char first = UpperStr(arg)[0];
    bool action = false;
    for (const TAction& a : kActions) {
      if (first != '\0' && std::strchr(a.letters, first) != nullptr) {
        RunState.*a.flag = true;
        action = true;
        if (a.flag == &TRunState::DeleteAll && g_droppedDelete == '\0') g_droppedDelete = first;
      }
    }
    if (!action && g_strayWord.empty() && !arg.starts_with("-")) g_strayWord = arg;
  }
  if (RunState.Download && RunState.DeleteAll) {
    RunState.DeleteAll = false;
    RunState.DeleteDropped = true;
  } else {
    g_droppedDelete = '\0';
  }

  RunState.PortName =
      devices > 0 ? RunState.Device : "COM" + IntStr(RunState.PortNumber);
  return devices <= 1 && !portGivenToo;
}

bool CommandLineIsGood() { return CheckFault().empty(); }

Text CheckFault() {
  if (g_argumentCount < 2)
    return "too few arguments: a port, a baud (or F) and an action are needed";
  if (!AnyAction()) {
    if (!g_strayWord.empty())
      return "no action: \"" + g_strayWord + "\" begins with none of F ? C R D G";
    return "no action: one of F ? C R D G is needed";
  }
  if (RunState.Device.empty() && !IsPortNumber(RunState.PortNumber)) {
    if (RunState.PortNumber < 0) return "no port: 1, 2, 3, 4 or a device is needed";
    return "port " + IntStr(RunState.PortNumber) + " is not 1, 2, 3 or 4";
  }
  if (!(RunState.Baud > 0 || RunState.FindBaud)) return "no baud, and no F to find it";
  if (!(RunState.Baud <= 0 || IsValidBaud(RunState.Baud)))
    return (g_baudText.empty() ? IntStr(RunState.Baud) : g_baudText) +
           " is not a baud the unit has (300, 600, 1200, 2400, 4800, 9600, 19200, 57600)";
  return Text();
}

Text CommandLineFault(bool onePort) {
  if (!g_optionError.empty()) return g_optionError;
  Text fault;
  if (!RunOptionsFitActions(&fault)) return fault;
  if (!onePort) return "two ports given: " + RunState.Device + " and " + g_secondPort;
  fault = CheckFault();
  if (!fault.empty()) return fault;
  // Without --strict the cancelled delete stays as silent as it always was.
  if (RunState.Strict && g_droppedDelete != '\0')
    return Text(1, g_droppedDelete) + " is never done together with G";
  return Text();
}

void BadCommandLine(const Text& reason) {
  // On standard error, right above the usage on a terminal; standard output keeps only the
  // banner, the usage and the closing line.
  if (platform::ScreenStream() == 2) {
    ConWriteLn("** " + reason);
  } else {
    ConFlush();
    platform::ErrorLine("** " + reason);
  }
  PrintUsage();
  FinishAndHalt(1);
}

void SetupRun() {
  AnswerInfoOption();  // --help, --version, --list: answered without the banner, then halt
  RunState.DeviceVersion = 100;
  // The command line is read before the banner is written, which shows nothing of it: the
  // report is then open before the first write, which may be the one that halts with 141.
  bool onePort = ParseCommandLine();
  PlanReportJobs();
  RunReport.PortGiven = RunState.Device.empty() ? g_portText : RunState.Device;
  Text fault = CommandLineFault(onePort);
  // The report first: a command line that is bad for another reason still gets one.
  const bool reportClash = RunState.ReportFile == "-" && RunState.TraceFile == "-";
  if (!RunState.ReportFile.empty() && !reportClash) {
    std::string why;
    if (!ReportOpen(&why) && fault.empty())
      fault = "cannot write the report " + RunState.ReportFile + ": " + why;
  }
  if (fault.empty()) fault = OpenRunFiles();
  PrintBanner();
  if (!fault.empty()) {
    RunReport.HaltReason = fault;
    BadCommandLine(fault);
  }
  CommPort = RunState.Device.empty()
                 ? TCommPort::Open(static_cast<uint8_t>(RunState.PortNumber))
                 : TCommPort::OpenNamed(RunState.Device);
  if (CommPort == nullptr) {
    const Text reason = NotAvailableReason(platform::LastOpenFailure());
    RunReport.HaltReason = reason;
    ConErrorLine("** COM PORT IS NOT AVAILABLE **");
    ConErrorLine(reason);
    FinishAndHalt(2);
  }
  RunReport.PortOpened = RunState.Device.empty() ? platform::DeviceForPortName(RunState.PortName)
                                                 : RunState.Device;
  if (RunState.Baud > 0) {
    CommPort->SetLine(static_cast<uint16_t>(RunState.Baud), 'N', 8, 1);
    RunReport.LineBaud = RunState.Baud;
  }
  RunState.RemotePacket = false;
}

Text OpenRunFiles() {
  if (!RunState.TraceFile.empty()) {
    std::string why;
    if (!platform::TraceOpen(RunState.TraceFile, &why))
      return "cannot write the trace " + RunState.TraceFile + ": " + why;
    platform::TraceEvent("run", "milliseconds since the start, kind, event; bytes in hex, then "
                                "as text with . for the unprintable");
    platform::TraceEvent("run", "vtset " + RunState.PortName +
                                    (RunState.Baud > 0 ? " at " + IntStr(RunState.Baud) + " baud"
                                                       : Text(", baud to be found")));
  }
  return Text();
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
