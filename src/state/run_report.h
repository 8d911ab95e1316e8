// What the run learned, kept for the report of --report=FILE: filled in as the run goes, by
// the steps and jobs that learn it. A number of -1 or an empty text was not learned, and
// stays out of the report.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One job of the run, in the order the run performs them. Results: "done", "failed",
// "stopped" (Esc, a signal), "dropped" (by the command line's rules) or "not reached"; while
// the job runs, "running".
struct TReportJob {
  std::string name;
  std::string result = "not reached";
  std::string reason;  // in words, where the result is not "done"
};

struct TReportDownload {
  bool started = false;       // the file was opened: the fields below hold
  std::string file;           // as opened
  int64_t sizeBefore = -1;    // the file's size before the first block
  int32_t written = 0;        // bytes written
  int32_t blocks = 0;         // blocks accepted (the empty block that ends the data not counted)
  int32_t retries = 0;
  std::string lastError;
  bool dataEnded = false;     // the unit's empty block came: all of its data is in the file
  bool mayLackData = false;   // it came with fewer bytes written than the unit reported holding
};

// A setting that the configuration changed and the unit acknowledged, in the words of --set.
struct TReportSetting {
  std::string name;  // pc, data, parity, option, mode
  std::string from;
  std::string to;
};

struct TRunReport {
  int32_t FoundBaud = -1;  // the baud F found
  int32_t LineBaud = -1;   // the baud the line was last set to
  std::string PortGiven;   // the port as the command line gave it
  std::string PortOpened;  // the device path or URL that was opened

  // The unit.
  std::string Identification;  // the identification reply, as the unit sent it
  int16_t Version = -1;        // its version number, from that reply
  std::string Serial;
  int32_t PcBaud = -1;            // the PC baud the report showed
  int16_t DataSourceByte = -1;
  int16_t DataOption = -1;
  int32_t UsedBytes = -1;
  int16_t FlashRegister = -1;

  std::vector<TReportJob> Jobs;
  int CurrentJob = -1;  // the job running now, an index into Jobs
  // Why the jobs not reached were not: the unit was not found, or refused command mode.
  std::string NotReachedReason;
  TReportDownload Download;
  std::vector<TReportSetting> Settings;
  // The closing command: "disable_commands" or "resume_flow", and whether it was acknowledged.
  std::string Closing;
  bool ClosingAcknowledged = false;
  // The line that says why a command line is bad, or why the port is not available.
  std::string HaltReason;
};

extern TRunReport RunReport;

// The jobs by name, as the report gives them (D and Z are one job).
inline constexpr char kJobInformation[] = "information";
inline constexpr char kJobFlashStatus[] = "flash_status";
inline constexpr char kJobResetStatus[] = "reset_status";
inline constexpr char kJobDownload[] = "download";
inline constexpr char kJobDelete[] = "delete";
inline constexpr char kJobConfigure[] = "configure";

// The report's list of jobs from the command line in RunState, in the run's order, each not
// reached yet; a delete that G cancelled is there as dropped.
void PlanReportJobs();

// The job running now was not done: RunState.JobFailed, and the reason for the report (the
// first one given counts). Stopped: the user ended it (Esc).
void JobNotDone(const std::string& reason);
void JobStopped(const std::string& reason);
