/*
 * Plans the run's jobs from the flags in RunState, then records why the current one was not done.
 * PlanReportJobs empties the list and CurrentJob, so it belongs before the first job. JobNotDone
 * and JobStopped share one path and differ in the result word.
 */
#include "state/run_report.h"

#include "state/run_state.h"

TRunReport RunReport;

namespace {

void Mark(const char* result, const std::string& reason) {
  // Set before the range check, so a failure outside a job (CurrentJob is -1) still counts.
  RunState.JobFailed = true;
  if (RunReport.CurrentJob < 0 || RunReport.CurrentJob >= static_cast<int>(RunReport.Jobs.size()))
    return;
  TReportJob& job = RunReport.Jobs[static_cast<size_t>(RunReport.CurrentJob)];
  if (!job.reason.empty()) return;
  job.result = result;
  job.reason = reason;
}

}  // namespace

void PlanReportJobs() {
  RunReport.Jobs.clear();
  RunReport.CurrentJob = -1;
  auto plan = [](bool asked, const char* name) {
    if (asked) RunReport.Jobs.push_back({name, "not reached", ""});
  };
  plan(RunState.ShowInfo, kJobInformation);
  plan(RunState.FlashStatus, kJobFlashStatus);
  plan(RunState.ResetStatus, kJobResetStatus);
  plan(RunState.Download, kJobDownload);
  if (RunState.DeleteDropped)
    RunReport.Jobs.push_back({kJobDelete, "dropped", "never done together with G"});
  plan(RunState.DeleteAll, kJobDelete);
  plan(RunState.Configure, kJobConfigure);
}

void JobNotDone(const std::string& reason) { Mark("failed", reason); }
void JobStopped(const std::string& reason) { Mark("stopped", reason); }
