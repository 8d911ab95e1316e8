// The R and D actions (Z is D): clear the unit's status flags; erase its stored data.
#pragma once

void ResetStatus();
void DeleteAllData();
