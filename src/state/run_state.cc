/*
 * Resets both global records together, so no planned job outlives its flags.
 */
#include "state/run_state.h"

#include "state/run_report.h"

TRunState RunState;

void ResetRunState() {
  RunState = TRunState();
  RunReport = TRunReport();
}
