// The entry's own steps: banner, usage, the command line into RunState, opening the port, and
// the one way out.
#pragma once
#include <cstdint>

#include "text/text.h"

// The banner's third line: the version of the program this one rebuilds.
extern const char kBannerVersionLine[];

void PrintBanner();
void PrintUsage();
bool IsAllDigits(const Text& s);
bool IsValidBaud(int32_t baud);

// Fills the command-line fields of RunState from the program's arguments. False when they
// name the port twice over (a device and a port number, or two devices).
bool ParseCommandLine();
// The checks of a parsed command line, in their order: enough arguments, an action, a port,
// a baud or F, a baud that is accepted.
bool CommandLineIsGood();
// The first of those checks that fails, as the line that says so; empty when all hold.
Text CheckFault();
// Everything wrong with a parsed command line, first fault first: an option's fault or an
// unknown option, --set without C, two ports, the checks, and under --strict a delete that G
// cancels. Empty for a good command line.
Text CommandLineFault(bool onePort);
// The reason on standard error, then the usage and halt code 1.
[[noreturn]] void BadCommandLine(const Text& reason);
// The trace's file (and the report's) opened before the port is: the reason when one cannot
// be had, which makes the command line bad.
Text OpenRunFiles();

// Banner, command line, checks, CommPort opened and set to the baud. Returns only when all of
// it worked; otherwise halts with 1 (usage) or 2 (port not available).
void SetupRun();
void ClosePort();
[[noreturn]] void FinishAndHalt(int16_t code);
