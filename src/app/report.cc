/*
 * Builds the JSON document of a run and gives halt codes their words. ReportOpen opens the file
 * while the run is starting; at the halt WriteReportAtHalt takes the code, has ReportDocument put
 * the parts together and writes the result. The parts read RunState and RunReport and change
 * neither, so the document shows what those hold at the halt. Values that were not learned are
 * left out instead of being written as null, and ordered_json keeps the keys in the order they are
 * added.
 */
#include "app/report.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "device/data_source.h"
#include "device/info.h"
#include "device/mode_byte.h"
#include "state/run_report.h"
#include "state/run_state.h"
#include "platform/error_stream.h"
#include "platform/exit_chain.h"
#include "platform/program_args.h"
#include "platform/report_file.h"
#include "platform/terminal/cp437.h"

using nlohmann::ordered_json;

namespace {

// Set from the build's project version, as --version is.
constexpr char kProgramVersion[] = VTSET_VERSION;

constexpr int kConsoleUnwritable = 141;
// The same number as kInternalErrorCode in app/program.h; the two must change together.
constexpr int kInternalError = 70;

// The signals that halt a run, by their number in the halt code (128 + n).
const char* SignalName(int n) {
  // The empty default is what tells SignalWords to build a name from the number.
  switch (n) {
    case 1: return "SIGHUP";
    case 2: return "SIGINT";
    case 3: return "SIGQUIT";
    case 10: return "SIGUSR1";
    case 12: return "SIGUSR2";
    case 14: return "SIGALRM";
    case 15: return "SIGTERM";
    case 16: return "SIGSTKFLT";
    case 24: return "SIGXCPU";
    case 25: return "SIGXFSZ";
    case 26: return "SIGVTALRM";
    case 27: return "SIGPROF";
    case 29: return "SIGIO";
    case 30: return "SIGPWR";
    default: return "";
  }
}

// The real-time signals, 34 to 64, are named from their ends.
constexpr int kRealTimeFirst = 34;
// Also the upper limit of the codes read as signals: 128 + 64 = 192.
constexpr int kRealTimeLast = 64;

// Takes 129 to 192 without 141, which lies in that range but has a meaning of its own here.
bool IsSignalCode(int code) {
  return code > 128 && code <= 128 + kRealTimeLast && code != kConsoleUnwritable;
}

// The ends of the real-time range are tested before the names. Code 143 gives n = 15 and
// "SIGTERM", 162 gives "SIGRTMIN", 165 gives n = 37 and "SIGRTMIN+3", 192 gives "SIGRTMAX", and
// 133 has no name in the table and becomes "SIG5".
std::string SignalWords(int code) {
  const int n = code - 128;
  if (n == kRealTimeLast) return "SIGRTMAX";
  if (n == kRealTimeFirst) return "SIGRTMIN";
  if (n > kRealTimeFirst && n < kRealTimeLast) return "SIGRTMIN+" + std::to_string(n - kRealTimeFirst);
  std::string name = SignalName(n);
  return name.empty() ? "SIG" + std::to_string(n) : name;
}

// In the README's words.
std::string Meaning(int code) {
  switch (code) {
    // RunEndCode turns failures into 3 or 4 only under --strict, so without it a 0 says nothing
    // about whether the jobs succeeded.
    case 0:
      return RunState.Strict ? "everything the command line asked for was done"
                             : "the run took place (its failures are reported on the console)";
    case 1: return "bad command line: the usage was shown";
    case 2: return "the port cannot be opened";
    case 3: return "the unit was not found (at the baud given, or by F), or it refused command mode";
    case 4: return "a job was not done";
    case kInternalError: return "an internal error: the program stopped on what the system could not give it";
    case kConsoleUnwritable: return "the console could not be written: the run stopped";
    default: break;
  }
  if (IsSignalCode(code)) return "stopped by signal " + std::to_string(code - 128);
  return "halt code " + std::to_string(code);
}

// Why a job the run never came to was not reached.
std::string NotReachedWhy(int code) {
  // A reason recorded during the run is more exact than one derived from the halt code, so it
  // wins.
  if (!RunReport.NotReachedReason.empty()) return RunReport.NotReachedReason;
  if (code == 1) return "bad command line";
  if (code == 2) return "the port is not available";
  if (code == kConsoleUnwritable) return "the run stopped first: the console could not be written";
  if (IsSignalCode(code)) return "the run stopped first: " + SignalWords(code);
  return "the run ended first";
}

// Used for a job that was still running at the halt. The last line covers codes that are neither a
// signal nor the console's, 70 among them.
std::string StoppedWhy(int code) {
  if (code == kConsoleUnwritable) return "the console could not be written";
  if (IsSignalCode(code)) return SignalWords(code);
  return "the run ended in the middle of it (halt code " + std::to_string(code) + ")";
}

// The mask keeps the index inside the four words. Their order is that of the mode numbers and must
// agree with kModes in run_options.cc.
const char* ModeWord(int mode) {
  static const char* const kWords[] = {"packet", "remote", "hwflow", "hwswflow"};
  return kWords[mode & 3];
}

// A negative number or an empty text marks a value that was not learned. Zero is a real value for
// the fields tested with >= 0, while a baud must be above zero. The unit's texts are in code page
// 437 and are converted because JSON is UTF-8.
ordered_json UnitPart() {
  const TRunReport& r = RunReport;
  ordered_json unit = ordered_json::object();
  if (!r.Identification.empty()) unit["identification"] = platform::Cp437ToUtf8(r.Identification);
  if (r.Version >= 0) unit["version"] = r.Version;
  if (!r.Serial.empty()) unit["serial"] = platform::Cp437ToUtf8(r.Serial);
  if (r.PcBaud > 0) unit["pc_baud"] = r.PcBaud;
  if (r.DataSourceByte >= 0) {
    const uint8_t b = static_cast<uint8_t>(r.DataSourceByte);
    ordered_json source = ordered_json::object();
    // Bits 3 to 5 are the index of the baud and bits 0 to 2 that of the format: 0x35 gives baud
    // index 6 and format index 5. An index past the baud table drops "baud" but keeps the raw
    // byte. The format index is not checked, so kDataFormats needs eight entries.
    const int index = (b >> 3) & 7;
    if (index < kDataBaudCount) source["baud"] = kDataBauds[static_cast<size_t>(index)];
    source["format"] = kDataFormats[b & 7];
    source["byte"] = b;
    unit["data_source"] = source;
  }
  if (r.DataOption >= 0)
    unit["data_option"] = {{"value", r.DataOption}, {"name", DataOptionText(r.DataOption)}};
  if (RunState.ModeByte >= 0) {
    const uint8_t mode = static_cast<uint8_t>(RunState.ModeByte);
    unit["mode_byte"] = mode;
    unit["default_mode"] = ModeWord(DefaultModeOf(mode));
    // An empty array says the mode byte was read and none of these bits was set; a missing key
    // says it was not read.
    ordered_json flags = ordered_json::array();
    if (TestBit(mode, 5)) flags.push_back("pc_overrun");
    if (TestBit(mode, 1)) flags.push_back("flash_overflow");
    if (TestBit(mode, 0)) flags.push_back("reset");
    unit["status_flags"] = flags;
  }
  if (r.UsedBytes >= 0) unit["used_bytes"] = r.UsedBytes;
  if (r.FlashRegister >= 0) {
    unit["flash_register"] = r.FlashRegister;
    // The mask looks at bits 3 to 5 and wants bit 5 alone: 0xA0 gives 0x20 and "okay", 0xB0 gives
    // 0x30 and "check".
    unit["flash_verdict"] = (r.FlashRegister & 0x38) == 0x20 ? "okay" : "check";
  }
  return unit;
}

ordered_json JobsPart(int code) {
  ordered_json jobs = ordered_json::array();
  for (const TReportJob& job : RunReport.Jobs) {
    ordered_json entry = {{"job", job.name}};
    // Result and reason are copied so that the wording for the halt does not alter RunReport.
    std::string result = job.result;
    std::string reason = job.reason;
    // A job still "running" at the halt was cut short. It counts as failed when an internal error
    // ended the run and as stopped otherwise.
    if (result == "running") {
      result = code == kInternalError ? "failed" : "stopped";
      reason = StoppedWhy(code);
    } else if (result == "not reached") {
      reason = NotReachedWhy(code);
    }
    entry["result"] = result;
    if (result != "done") entry["reason"] = reason;
    jobs.push_back(entry);
  }
  return jobs;
}

ordered_json DownloadPart() {
  const TReportDownload& d = RunReport.Download;
  ordered_json download = {{"file", d.file}};
  // A size of 0 is written; only a negative one leaves the key out.
  if (d.sizeBefore >= 0) download["size_before"] = d.sizeBefore;
  download["bytes_written"] = d.written;
  download["blocks_accepted"] = d.blocks;
  download["retries"] = d.retries;
  if (!d.lastError.empty()) download["last_error"] = d.lastError;
  download["end"] = d.dataEnded ? "data ended" : "stopped";
  if (d.mayLackData) download["may_lack_data"] = true;
  return download;
}

}  // namespace

const char* ExitName(int code) {
  switch (code) {
    case 0: return "ok";
    case 1: return "bad_command_line";
    case 2: return "port_not_available";
    case 3: return "unit_not_reached";
    case 4: return "job_failed";
    case kInternalError: return "internal_error";
    case kConsoleUnwritable: return "console_unwritable";
    default: break;
  }
  return IsSignalCode(code) ? "signal" : "other";
}

bool ReportOpen(std::string* why) { return platform::ReportFileOpen(RunState.ReportFile, why); }

std::string ReportDocument(int code) {
  ordered_json doc;
  doc["vtset"] = kProgramVersion;
  ordered_json args = ordered_json::array();
  // Counts from 1, since parameter 0 is not one of the arguments.
  for (int i = 1; i <= platform::ParamCount(); ++i) args.push_back(platform::ParamStr(i));
  doc["command_line"] = args;
  if (!RunReport.PortGiven.empty()) {
    ordered_json port = {{"given", RunReport.PortGiven}};
    if (!RunReport.PortOpened.empty()) port["opened"] = RunReport.PortOpened;
    doc["port"] = port;
  }
  if (RunReport.LineBaud > 0) doc["baud"] = RunReport.LineBaud;
  if (RunReport.FoundBaud > 0) doc["found_baud"] = RunReport.FoundBaud;
  ordered_json unit = UnitPart();
  // UnitPart returns an empty object when nothing was learned, and then the document has no "unit"
  // at all.
  if (!unit.empty()) doc["unit"] = unit;
  doc["jobs"] = JobsPart(code);
  if (RunReport.Download.started) doc["download"] = DownloadPart();
  // With C given and jobs on record the array is written even when it is empty.
  if (RunState.Configure && !RunReport.Jobs.empty()) {
    ordered_json settings = ordered_json::array();
    for (const TReportSetting& s : RunReport.Settings)
      settings.push_back({{"name", s.name}, {"from", s.from}, {"to", s.to}});
    doc["settings"] = settings;
  }
  if (!RunReport.Closing.empty())
    doc["closing"] = {{"command", RunReport.Closing},
                      {"acknowledged", RunReport.ClosingAcknowledged}};
  ordered_json exit = {{"code", code}, {"name", ExitName(code)}, {"meaning", Meaning(code)}};
  if (IsSignalCode(code)) exit["signal"] = SignalWords(code);
  // Other codes are explained by the meaning, the signal or the jobs, so a recorded halt reason is
  // added only for these three.
  if (!RunReport.HaltReason.empty() && (code == 1 || code == 2 || code == kInternalError))
    exit["reason"] = RunReport.HaltReason;
  doc["exit"] = exit;
  // The command line and port names are the user's bytes, not always UTF-8.
  return doc.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

void WriteReportAtHalt() {
  // Without an open report there is nothing to write, so the step can stay on the exit chain of
  // every run.
  if (!platform::ReportFileIsOpen()) return;
  const int code = platform::HaltCode();
  std::string why;
  if (platform::ReportFileWriteAndClose(ReportDocument(code), &why)) return;
  platform::ErrorLine("** The report " + RunState.ReportFile + " is incomplete: " + why);
  // The document was made before this point and still names code 0. Only a 0 is raised, so a code
  // that already tells of another failure is kept.
  if (RunState.Strict && code == 0) platform::RaiseHaltCode(4);
}
