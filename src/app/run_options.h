// The run options: --trace=FILE, --report=FILE, --set=NAME=VALUE,... and --strict. Each takes its value only
// as --name=value.
#pragma once
#include <string>
#include <vector>

#include "text/text.h"

enum class OptionResult { kNotOption, kTaken, kBad };

// Reads one argument into RunState when it is one of these options. kBad puts a message that
// names the fault in *error.
OptionResult ParseRunOption(const Text& arg, Text* error);

// Whether the argument is one of these options at all (by its name), for the scan that looks
// for a device before the options are read.
bool IsRunOption(const Text& arg);

// The checks between options and actions, after the whole command line is read: --set needs
// the C action. False with the message in *error.
bool RunOptionsFitActions(Text* error);

// With --report=- standard output carries the report, and the screen goes to standard error:
// chosen from the arguments before the console comes up.
void ChooseScreenStream(const std::vector<std::string>& args);

// The halt code of a run that reached its end: 0 by default; with --strict 3 when the unit was
// not found or refused command mode, 4 when a job was not done, else 0.
int RunEndCode();
