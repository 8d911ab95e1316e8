/*
 * Answers the options that only ask for information, then ends the run with code 0.
 * AnswerInfoOption lets Asked find the first such option, prints through the console, flushes and
 * halts; with none given it returns and nothing has been written. The program's arguments must be
 * set beforehand, since Asked reads them through ParamCount and ParamStr.
 */
#include "app/info_options.h"

#include <string>

#include "app/cmdline.h"
#include "app/help_system.h"
#include "console/console_io.h"
#include "platform/exit_chain.h"
#include "platform/line/serial_devices.h"
#include "platform/program_args.h"

namespace {

// Set from the build's project version, the one source of it.
constexpr char kProgramVersion[] = VTSET_VERSION;

void PrintVersion() {
  ConWriteLn(std::string("vtset ") + kProgramVersion);
  ConWriteLn(kBannerVersionLine);
}

void PrintList() {
  std::vector<platform::SerialDeviceEntry> devices = platform::ListSerialDevices();
  // No return is needed here: with an empty list the loop below makes no turn.
  if (devices.empty()) ConWriteLn("No serial devices found.");
  for (const platform::SerialDeviceEntry& d : devices) {
    std::string line = d.path;
    if (!d.target.empty()) line += " -> " + d.target;
    // Starts the description at column 13 when the path is short: /dev/ttyS0 has 10 characters and
    // gets 3 spaces, while a path of 13 or more gets one. Only the path is counted, not a target
    // already added to the line.
    if (!d.about.empty()) line += std::string(d.path.size() < 13 ? 13 - d.path.size() : 1, ' ') +
                                  d.about;
    ConWriteLn(line);
  }
}

enum class Option { kNone, kHelp, kVersion, kList };

// The order of the arguments decides, not the order of the tests: "--list --help" gives the list.
// The match is on the whole argument, so "--list=x" is passed over.
Option Asked() {
  for (int i = 1; i <= platform::ParamCount(); ++i) {
    std::string arg = platform::ParamStr(i);
    if (arg == "--help" || arg == "-h") return Option::kHelp;
    if (arg == "--version") return Option::kVersion;
    if (arg == "--list") return Option::kList;
  }
  return Option::kNone;
}

}  // namespace

void PrintHelpAdditions() {
  const SystemHelp& system = ThisSystemHelp();
  // Taking a vector lets the braced lists below and the fields of SystemHelp go through the same
  // loop.
  auto print = [](const std::vector<const char*>& lines) {
    for (const char* line : lines) ConWriteLn(line);
  };
  print({"", "Also:"});
  print(system.devicePort);
  print({
      " port may be rfc2217://HOST:PORT, a serial port served over the network",
      " action # - show the flash status",
      "        Z - delete all data (as D)",
      " G appends the data to Download.raw in the current directory (found again in any",
      "   spelling of its case)",
  });
  print(system.quoting);
  print({"", "Options:"});
  ConWriteLn(system.listOption);
  print({
      " --help, -h this text",
      " --version  the program's version",
      " --trace=FILE  a line in FILE for each event of the run (wire, commands, jobs)",
      " --report=FILE the run as one JSON document in FILE when it ends (--report=-:",
      "            on standard output, the screen then on standard error)",
      " --set=NAME=VALUE,...  the answers of the configuration (C) given beforehand:",
      "            pc=BAUD data=BAUD parity=7N|7O|7E|8N|8O|8E option=7|8",
      "            mode=packet|remote|hwflow|hwswflow; a question not named keeps its value",
      " --strict   exit codes 3 and 4 for a unit not found and a job not done",
      "",
      "Exit codes: 0 the run ended (a failure it met is shown on the screen)",
      "            1 bad command line (a line on standard error says why; the usage)",
      "            2 the port is not available (the line after says why)",
      "            3, 4 with --strict: unit not found or no command mode; a job not done",
      "            70 an internal error: the program met a state it cannot be in",
  });
  print(system.stopCodes);
  print({
      "            141 the screen could not be written (a closed pipe); the run stopped",
  });
  print(system.closing);
}

void AnswerInfoOption() {
  switch (Asked()) {
    case Option::kNone:
      return;
    case Option::kHelp:
      // The usage goes first because the additions open with a blank line and "Also:", which
      // continue it.
      PrintUsage();
      PrintHelpAdditions();
      break;
    case Option::kVersion:
      PrintVersion();
      break;
    case Option::kList:
      PrintList();
      break;
  }
  // The answer is flushed before Halt starts the exit procedures.
  ConFlush();
  platform::Halt(0);
}
