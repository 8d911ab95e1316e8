// The end-to-end cases' main. They run against the Linux vtset and, with VTSET_PROGRAM naming
// the Windows build's wrapper, against vtset.exe under wine. The cases that cannot hold for
// the Windows program are listed here, each with its reason, and left out of that pass only:
// any case not listed runs against both programs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "e2e_program.h"

namespace {

struct NotOnWindows {
  const char* cases;  // a GoogleTest filter pattern
  const char* reason;
};

constexpr NotOnWindows kNotOnWindows[] = {
    // What Windows has no counterpart for.
    {"PrivateLockDir.*", "lock files in /run/lock are Linux's; Windows opens a port exclusively"},
    {"VtsetBinary.APortHeldByAnotherProgramIsNotAvailable",
     "held by a lock file and flock; wine on a pseudo-terminal does not refuse a second open"},
    {"VtsetBinary.ListShowsTheSerialDevicesFromById",
     "/dev/serial/by-id in a mount namespace; --list on Windows asks the registry"},
    {"VtsetBinary.ANameWhoseResolverNeverAnswersIsBoundedAndASignalEndsIt",
     "a resolver set up in a mount namespace of its own, which wine's server is outside"},
    {"VtsetBinary.InTheBackgroundItLeavesTheTerminalAloneUntilBroughtToTheForeground",
     "job control of a terminal: a Windows console has no process groups"},
    {"VtsetBinary.ThePlainLogOfAWholeRunIsTheScreenLineByLine",
     "compares the log with the screen a terminal shows, and under wine a terminal is wine's "
     "console; the Windows log is compared with the Linux one by WineE2e.PlainLogAsOnLinux"},
    {"VtsetBinary.ClosedStandardDescriptorsReadAsNothing",
     "wine does not leave descriptors 0 to 2 closed: its own start-up takes them (the working "
     "directory, its server's socket, a pipe) and makes the standard handles of them, so the "
     "first line written to stdout goes into wine's server connection and the process is ended "
     "before the run, with status 0 and nothing done; Windows gives no handles there"},
    {"RunE2e.StatusReportAgainstVtsim",
     "reads the wait for DSR and CTS as it is drawn, then the screen a terminal shows: under "
     "wine a terminal is wine's console"},
    {"VtsetBinary.OptionsAndReasonsByCommandLine",
     "a table of Linux texts (the --help lines, /dev names, lock files, permission modes); "
     "the Windows --help is checked in-process (HelpWin32)"},
    {"TraceEndToEnd.ATraceThatCannotBeWrittenIsReportedAtTheEnd",
     "the trace goes to /dev/full, a Linux device, or meets a file-size limit (setrlimit), "
     "which Windows does not have"},
    {"ReadCalls.*",
     "counts the read calls of the Linux line's waiting read; the Windows line reads through "
     "kernel32, and under wine each call is wine's"},
    // Signals: Windows has Ctrl-C, Ctrl-Break and the console close only.
    {"VtsetBinary.EverySignalThatEndsTheProgramHaltsThroughTheExitProcedures",
     "signals other than Ctrl-C"},
    {"VtsetBinary.ASignalMidRunHaltsWith128PlusTheSignal", "SIGTERM and SIGHUP"},
    {"VtsetBinary.ASignalEndsARunInsideAStreamThatNeverPauses", "SIGTERM and SIGHUP"},
    {"VtsetBinary.ASignalEndsARunWaitingForAConsoleNobodyReads", "SIGTERM"},
    {"VtsetBinary.ASignalHaltEndsTheOpenRow", "SIGTERM"},
    {"VtsetBinary.SigxfszIsIgnored", "SIGXFSZ and the file-size limit (setrlimit) are Linux's"},
    {"VtsetBinary.OutOfResourcesTheOpenSaysWhy",
     "limits on address space and descriptors (setrlimit): wine itself cannot start under them"},
    {"DownloadEndToEnd.SigtermLeavesExactlyTheAcceptedBlocks", "SIGTERM"},
    {"DownloadEndToEnd.AfterASigkillTheNextDownloadSaysTheFileMayLackData",
     "watches the count as it is drawn (a terminal: wine's console) to end the run with SIGKILL"},
    {"TraceEndToEnd.SigtermMidDownloadLeavesEverythingUpToTheSignal", "SIGTERM"},
    // Cases that run no vtset: the lines and vtsim, the same code in both passes.
    {"Rfc2217Line.*:Rfc2217Server.*:TtyModemLines.*:WaitingRead.*:WaitingReadSignal.*",
     "run no vtset"},
    {"VtsimE2e.*:VtsimListener.*:Rfc2217Interop.PyserialClientAgainstVtsim", "run no vtset"},
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (VtsetIsWindows()) {
    std::string filter = GTEST_FLAG_GET(filter);
    std::string left;
    for (const NotOnWindows& n : kNotOnWindows) {
      left += left.empty() ? "" : ":";
      left += n.cases;
      std::printf("not run against %s: %s (%s)\n", VtsetProgram().c_str(), n.cases, n.reason);
    }
    filter += filter.find('-') == std::string::npos ? "-" : ":";
    GTEST_FLAG_SET(filter, filter + left);
  }
  return RUN_ALL_TESTS();
}
