// Placeholder until the run sequence is written: the port is opened and closed, nothing sent.
#include "app/run_sequence.h"

void RunSequence() {}
