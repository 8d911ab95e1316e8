// The report of --report=FILE: one JSON document of what the run asked for and what it
// learned, written when the run ends on any way out the program controls.
#pragma once
#include <string>

// Opens RunState.ReportFile; false with the reason.
bool ReportOpen(std::string* why);
// The document for a run ending with the code (what RunState and RunReport hold now).
std::string ReportDocument(int code);
// The exit chain's step: writes the document with the halt's code and closes the file; a
// write that fails is said on standard error and, under --strict, turns a code 0 into 4.
void WriteReportAtHalt();
// The stable word a script reads for a halt code: ok, bad_command_line, ... signal.
const char* ExitName(int code);
