// The F action: find the baud at which the unit talks to the PC.
#pragma once

// Tries the eight bauds in turn, waking the unit at each, until it identifies itself. On true
// RunState.Baud holds the baud and the line is set to it; on false RunState.Baud is -1 and the
// not-found line has been written. Esc between tries stops the search.
bool FindBaudRate();
