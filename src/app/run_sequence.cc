#include "app/run_sequence.h"

#include <algorithm>
#include <string>

#include "state/run_state.h"
#include "state/run_report.h"
#include "console/boxes.h"
#include "console/console_io.h"
#include "device/baud_search.h"
#include "device/configure.h"
#include "device/download.h"
#include "device/flash.h"
#include "device/info.h"
#include "device/link.h"
#include "device/reset_delete.h"
#include "device/wake.h"
#include "platform/exit_chain.h"
#include "platform/time/time_source.h"
#include "platform/trace.h"
#include "serial/comm_port.h"

namespace {

bool HandshakeActive() { return CommPort->DSR() && CommPort->CTS(); }

// Waits for DSR and CTS: up to 180 ticks for both to come up, then 18 ticks for them to stay
// up. Every change between both-up and not-both-up restarts the window. A waiting key ends the
// wait and is left for whoever reads keys next.
void WaitForHandshake() {
  uint32_t deadline = platform::SystemTicks() + 180;
  bool settling = false;
  StatusLine("Waiting for DSR and CTS to become active...");
  // Up to ten seconds may pass here with nothing on the wire: the trace says why.
  if (platform::TraceOn())
    platform::TraceEvent("run", "waiting for DSR and CTS (10 s to come up, 1 s to stay up)");
  const char* ended = nullptr;
  for (;;) {
    if (KeyWaiting()) {
      ended = "a key was pressed";
      break;
    }
    uint32_t now = platform::SystemTicks();
    // Wrap-safe: go on while now has not passed the deadline.
    if (((deadline - now) & 0x7FFFFFFFu) > 0x3FFFFFFEu) {
      ended = settling ? "DSR and CTS active and steady"
                       : "the time ran out with DSR and CTS not both active";
      break;
    }
    if (HandshakeActive()) {
      if (!settling) {
        deadline = now + 18;
        StatusLine("Waiting for DSR and CTS to settle...");
        settling = true;
      }
    } else if (settling) {
      deadline = now + 180;
      StatusLine("Waiting for DSR and CTS to become active...");
      settling = false;
    }
    // The modem lines do not wake the idle wait, so look again at the next tick.
    platform::IdleUntilTick(now + 1);
  }
  if (platform::TraceOn()) platform::TraceEvent("run", std::string("wait over: ") + ended);
  StatusLine("");
}

Text ActiveText(bool active) { return active ? "active" : "INACTIVE"; }

void DiagnoseHandshake() {
  bool dsr = CommPort->DSR();
  bool cts = CommPort->CTS();
  if (platform::TraceOn())
    platform::TraceEvent("run", std::string("the Problem box: DSR ") +
                                    (dsr ? "active" : "inactive") + ", CTS " +
                                    (cts ? "active" : "inactive") + ", the run goes on");
  BoxOpen("Problem (DSR+CTS should be active)");
  BoxMessage(Text("Info: DCD is ") + (CommPort->DCD() ? "active" : "inactive (Autobauding)"));
  if (dsr || cts) {
    BoxMessage("DSR and CTS should work together");
    BoxField("DSR is ", ActiveText(dsr), true);
    BoxField("CTS is ", ActiveText(cts), true);
  } else {
    BoxMessage("Both DSR and CTS are inactive");
    BoxMessage("Is the Vantorel plugged in?");
  }
  BoxClose();
}

bool FindOrWakeUnit() {
  // The baud search reports its own not-found line.
  if (RunState.FindBaud) {
    if (FindBaudRate()) return true;
    RunState.UnitNotReached = true;
    RunReport.NotReachedReason = "the unit was not found at any baud";
    if (RunState.LineNeverQuiet) RunReport.NotReachedReason += "; " + NeverQuietReason();
    if (platform::TraceOn()) platform::TraceEvent("run", "unit not found at any baud");
    return false;
  }
  if (WakeUnit()) return true;
  RunState.UnitNotReached = true;
  RunReport.NotReachedReason = "the unit was not found at " + IntStr(RunState.Baud) + " baud";
  if (platform::TraceOn()) platform::TraceEvent("run", "unit not found");
  ConCarriageReturn();
  // Something else sending all the time is no unit that failed to answer.
  if (RunState.LineNeverQuiet) {
    RunReport.NotReachedReason = NeverQuietReason();
    ConErrorLine("** " + NeverQuietReason());
  } else {
    ConErrorLine("** Vantorel not found on " + RunState.PortName + ":" + IntStr(RunState.Baud));
  }
  return false;
}

// The plain command-mode byte first; a unit in remote-packet mode ignores it and answers the
// remote escape instead, after which every command carries the escape.
bool EnterCommandMode() {
  SendByte(cmdEnterCommands);
  if (WaitAck()) return true;
  if (platform::TraceOn())
    platform::TraceEvent("cmd", "cmdEnterCommands not acknowledged: the remote escape alone");
  SendByte(kRemoteEscapeByte);
  for (const char* p = kRemoteEscapeLetters; *p; ++p) SendByte(static_cast<uint8_t>(*p));
  if (!WaitAck()) {
    RunState.UnitNotReached = true;
    RunReport.NotReachedReason = "the unit refused command mode";
    if (platform::TraceOn()) platform::TraceEvent("run", "command mode refused");
    return false;
  }
  if (platform::TraceOn()) platform::TraceEvent("run", "remote-packet mode: commands go behind the escape");
  RunState.RemotePacket = true;
  return true;
}

// The jobs in their fixed order. A job's failure is its own to report; the next one runs.
// One job, with its start and its end in the trace and its result in the report.
void RunJob(const char* name, const char* reportName, void (*job)()) {
  int index = -1;
  for (size_t i = 0; i < RunReport.Jobs.size(); ++i)
    if (RunReport.Jobs[i].name == reportName && RunReport.Jobs[i].result == "not reached") {
      index = static_cast<int>(i);
      break;
    }
  if (index >= 0) {
    RunReport.CurrentJob = index;
    RunReport.Jobs[static_cast<size_t>(index)].result = "running";
  }
  const bool failedBefore = RunState.JobFailed;
  RunState.JobFailed = false;
  if (platform::TraceOn()) platform::TraceEvent("job", std::string("start ") + name);
  job();
  if (platform::TraceOn())
    platform::TraceEvent("job", std::string("end ") + name +
                                    (RunState.JobFailed ? ": not done" : ": done"));
  if (index >= 0) {
    TReportJob& entry = RunReport.Jobs[static_cast<size_t>(index)];
    if (entry.result == "running") {
      entry.result = RunState.JobFailed ? "failed" : "done";
      if (RunState.JobFailed) entry.reason = "not done";
    }
    RunReport.CurrentJob = -1;
  }
  RunState.JobFailed = RunState.JobFailed || failedBefore;
}

void RunJobs() {
  if (RunState.ShowInfo) RunJob("ShowInformation", kJobInformation, ShowInformation);
  if (RunState.FlashStatus) RunJob("ShowFlashStatus", kJobFlashStatus, ShowFlashStatus);
  if (RunState.ResetStatus) RunJob("ResetStatus", kJobResetStatus, ResetStatus);
  if (RunState.ModeByte == -1) RunState.ModeByte = QueryModeByte();
  if (RunState.Download) RunJob("DownloadData", kJobDownload, DownloadData);
  if (RunState.DeleteAll) RunJob("DeleteAllData", kJobDelete, DeleteAllData);
  if (RunState.Configure) RunJob("ConfigureUnit", kJobConfigure, ConfigureUnit);
}

// Back to the unit's default mode: bit 4 of the mode byte (an unread one counts as 0xFF) says
// packet, which ends with commands disabled, or flow, which is resumed.
void ReturnToDefaultMode() {
  // What a line that never went quiet holds must not pass for the answer.
  if (RunState.LineNeverQuiet) CommPort->FlushInput();
  uint8_t mode = static_cast<uint8_t>(RunState.ModeByte & 0xFF);
  if (TestBit(mode, 4)) {
    SendCommand(cmdDisableCommands);
    const bool disabled = WaitAck();
    RunReport.Closing = "disable_commands";
    RunReport.ClosingAcknowledged = disabled;
    if (!disabled) RunState.JobFailed = true;
    if (disabled)
      ConWriteLn("Commands are now disabled");
    else
      ConErrorLine("**Error disabling commands");
    return;
  }
  SendCommand(cmdResumeFlow);
  RunReport.Closing = "resume_flow";
  RunReport.ClosingAcknowledged = WaitAck();
  if (!RunReport.ClosingAcknowledged) {
    RunState.JobFailed = true;
    ConErrorLine("**Error resuming flow mode");
    return;
  }
  ConWrite("Resuming flow mode");
  CommPort->SetDTR(false);
  CommPort->SetRTS(false);
  ConWriteLn(".");
}

// A halt after command mode was entered (a signal, a console that cannot be written) leaves
// the unit as the run's own end would. What the unit is still sending is drained, for as long
// as a whole block takes at the line's baud and 0.3 s more, and the rest purged; a mode byte not
// read yet, or in doubt after a mode command, is asked for, since the end it calls for may not
// be the one an unread byte stands for; then the closing command goes out with its ACK wait and
// its text. Without it the unit stays in command mode at its read position, and the next
// download silently starts in the middle of the data.
//
// The whole step has the drain's bound and 1.6 s (the query's 13 ticks, the closing command's
// 16 behind the escape), less when the system gives the halt less time: then the drain is cut
// first. A second signal meanwhile halts at once: the rest of the exit procedures still close
// the port and put the terminal back.
constexpr uint32_t kHaltDrainExtraMs = 300;
constexpr uint32_t kHaltExchangeMs = 1600;
int g_closingHandle = 0;

void DrainForHalt(uint32_t forMs) {
  const uint32_t until = platform::GetTickCount() + forMs;
  for (;;) {
    int32_t leftMs = static_cast<int32_t>(until - platform::GetTickCount());
    if (leftMs <= 0) return;
    int32_t ticks = std::min<int32_t>(5, (leftMs * 1000 + 54924) / 54925);
    if (ReadByteTimed(static_cast<int16_t>(ticks)) == -1) return;
  }
}

void LeaveCommandModeOnHalt() {
  g_closingHandle = 0;
  if (CommPort == nullptr) return;
  const uint32_t drainMs = BlockWireMs() + kHaltDrainExtraMs;
  const uint32_t budgetMs = std::min(drainMs + kHaltExchangeMs, platform::HaltMsLeft());
  platform::LimitHaltMs(budgetMs);
  if (platform::TraceOn())
    platform::TraceEvent("run", "halt: back to the default mode within " +
                                    std::to_string(budgetMs) + " ms");
  DrainForHalt(budgetMs > kHaltExchangeMs ? budgetMs - kHaltExchangeMs : 0);
  CommPort->FlushInput();  // a block's tail must not pass for the answer to what follows
  ConWriteLn();  // off the row that was being written, a progress row say
  if (RunState.ModeByte == -1 || RunState.ModeInDoubt) {
    RunState.ModeByte = QueryModeByte();
    RunState.ModeInDoubt = false;
  }
  ReturnToDefaultMode();
}

}  // namespace

void RunSequence() {
  DelayMs(250);
  RunState.ModeByte = -1;
  CommPort->SetRTS(false);

  if (!HandshakeActive()) WaitForHandshake();
  if (!HandshakeActive()) DiagnoseHandshake();

  if (!FindOrWakeUnit()) return;
  if (!EnterCommandMode()) return;
  platform::RemoveExitProc(g_closingHandle);
  g_closingHandle = platform::AddExitProc(LeaveCommandModeOnHalt);
  RunJobs();
  platform::RemoveExitProc(g_closingHandle);  // from here on the run's own end does it
  g_closingHandle = 0;
  ReturnToDefaultMode();
}
