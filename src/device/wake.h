// Getting the unit's attention at the line's current baud and making sure it is a Vantorel.
#pragma once
#include <cstdint>

#include "text/text.h"

// Wake bytes with RTS raised, then the identification; a second phase with the attention bytes
// when the first one found nothing. Prints "Please wait." and its dots, blanks them again and
// leaves RTS raised. True when the unit identified itself during this call.
bool WakeUnit();
// One identification attempt inside WakeUnit: on a "KELDRIM" reply it sets the call's found
// flag and RunState.DeviceVersion.
void IdentifyUnit();
// Every decimal digit of the text, in order, as one number; 16-bit arithmetic that wraps.
int16_t ParseDigits(const Text& s);
