// The C action: show the unit's settings, ask for new ones with single keys, store them.
#pragma once
#include <cstdint>

#include "text/text.h"

void ConfigureUnit();

// The questions. Each redraws its prompt in place until Enter or Esc and ends the line.
int32_t SelectPcBaud(int32_t current);    // a table baud, the start on a bare Enter, -1 for Esc
int32_t SelectDataBaud(int32_t current);  // the same over the data bauds
Text SelectParity(const Text& current);   // a format, the start, or "" for Esc
int16_t SelectDataOption(int16_t current);  // 0, 0x10, the start, or -1 for Esc
int16_t SelectMode(int16_t current);        // Esc keeps the start

// The mode choice moved by amount (relative) or set to amount (absolute), kept to the modes
// that the unit's version (RunState.DeviceVersion) can take.
int16_t StepMode(int16_t choice, int16_t amount, bool relative);

// The PC-baud command for a baud (on its low 16 bits; anything unknown is 57600).
uint8_t PcBaudCommand(int32_t baud);
