// The # action: the unit's flash status register, in binary and hex, with a verdict.
#pragma once

void ShowFlashStatus();
