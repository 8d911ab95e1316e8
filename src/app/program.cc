// The whole program: start-up in its fixed order, then the main block. Every start-up step
// gives its module a fresh state, so the bench can run the program many times in one process.
#include "app/program.h"

#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "app/cmdline.h"
#include "app/report.h"
#include "app/run_options.h"
#include "app/run_sequence.h"
#include "state/run_report.h"
#include "state/run_state.h"
#include "console/console_io.h"
#include "text/text.h"
#include "platform/program_args.h"
#include "platform/exit_chain.h"
#include "platform/signals.h"
#include "platform/trace.h"
#include "serial/call32/call32.h"
#include "serial/comm_port.h"
#include "serial/kernel32_declare.h"

namespace {

[[noreturn]] void RunProgram(std::vector<std::string> args) {
  ChooseScreenStream(args);  // before the console comes up on it
  platform::SetProgramArgs(std::move(args));
  ResetRunState();
  // The trace is written out last on every way out, after the port has closed.
  platform::AddExitProc([] {
    platform::TraceEvent("run", "end");
    platform::TraceClose();
  });
  // The report next to last, with the halt's code, when everything else has had its say.
  platform::AddExitProc(WriteReportAtHalt);

  // The 32-bit side comes first: the Call32 bridge's start-up, then DeclareWin32Functions,
  // which decides UseWin32Comm before the serial unit starts.
  Call32Init();             // Call32Release on the exit chain, after ClosePortsAtExit
  DeclareWin32Functions();  // UseWin32Comm for the whole run

  SerialUnitInit();  // OpenPorts, and ClosePortsAtExit on the exit chain
  ConsoleInit();     // its exit procedure runs before ClosePortsAtExit
  TextUnitInit();
  // A signal halts through the exit chain: the console is restored and the port closed.
  platform::InstallSignalHandlers();

  SetupRun();
  RunSequence();
  ClosePort();
  FinishAndHalt(static_cast<int16_t>(RunEndCode()));
}

// What the standard library throws (memory or a thread not to be had, a system call inside it)
// is the one exception that crosses the layers: it ends the run here, its reason on the
// screen, through the exit procedures, which still leave the unit and the terminal as a halt
// does.
[[noreturn]] void StopRun(const std::string& reason) {
  RunReport.HaltReason = "vtset stopped: " + reason;
  ConWriteLn();  // off the row that was being written, a progress row say
  ConErrorLine("** vtset stopped: " + reason);
  platform::Halt(kInternalErrorCode);
}

}  // namespace

void ProgramMain(std::vector<std::string> args) {
  try {
    RunProgram(std::move(args));
  } catch (const std::bad_alloc&) {
    StopRun("Cannot allocate memory");
  } catch (const std::system_error& e) {
    StopRun(e.code().message());
  } catch (const std::exception& e) {
    StopRun(e.what());
  }
}
