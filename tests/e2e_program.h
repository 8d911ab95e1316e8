// The vtset that the end-to-end cases run: the one built beside them, or the program that
// VTSET_PROGRAM names at run time (the Windows build's vtset.exe under wine, through the
// wrapper that build makes), so that one set of cases checks both programs.
#pragma once
#include <string>

const std::string& VtsetProgram();
// True when that program is the Windows one (VTSET_PROGRAM_SYSTEM=windows): the cases that
// cannot hold there are left out (tests/e2e_main.cc lists them, each with its reason).
bool VtsetIsWindows();
