// The read-only queries of the unit's settings and state, and the information report (the ?
// action). They assume the unit is in command mode; none of them retries, drains or prints,
// except ShowInformation, which prints the "Status" box.
#pragma once
#include <cstdint>

#include "text/text.h"

int32_t QueryUsedBytes();  // stored data bytes, 0..16777215, or -1
Text QueryDataSource();    // "9600,8N" and the like, or the empty text
int16_t QueryDataOption(); // 0..255, or -1
Text DataOptionText(int16_t value);
// Prints the report and keeps the mode byte it reads (-1 included) in RunState.ModeByte.
void ShowInformation();
