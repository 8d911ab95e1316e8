/*
 * Defines the one run state the program shares; resetting assigns a fresh TRunState over it.
 */
#include "app/run_state.h"

TRunState RunState;

void ResetRunState() { RunState = TRunState(); }
