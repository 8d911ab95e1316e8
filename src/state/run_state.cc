/*
 * Holds the run's one record and resets it to its defaults.
 */
#include "state/run_state.h"

TRunState RunState;

void ResetRunState() { RunState = TRunState(); }
