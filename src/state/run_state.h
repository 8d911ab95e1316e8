// RunState: what the command line asked for and what the run learns about the unit.
#pragma once
#include <cstdint>
#include <string>

// The answers of the configuration given with --set, by question; -1 or empty: not named, so
// the question is answered with Enter.
struct TSetAnswers {
  int32_t PcBaud = -1;
  int32_t DataBaud = -1;
  std::string Parity;
  int16_t DataOption = -1;  // 0 (8-bit) or 0x10 (7-bit)
  int16_t Mode = -1;        // 0 Packet, 1 Remote, 2 HW Flow, 3 HW+SW Flow
  bool Given = false;
};

struct TRunState {
  int16_t PortNumber = -1;
  int32_t Baud = -1;
  bool FindBaud = false;
  bool ShowInfo = false;
  bool Configure = false;
  bool ResetStatus = false;
  bool DeleteAll = false;
  bool Download = false;
  bool FlashStatus = false;
  // D or Z was asked for beside G, and so cancelled.
  bool DeleteDropped = false;
  bool RemotePacket = false;
  int16_t DeviceVersion = 100;
  int16_t ModeByte = -1;
  // A mode command has gone out since ModeByte was read: the unit's mode is the one it took,
  // which only a new query tells (the configuration sets it; a halt reads it).
  bool ModeInDoubt = false;
  // A device named on the command line (a path or rfc2217://...); empty for COM1..COM4.
  std::string Device;
  // How messages name the port: "COM2", or the device as given.
  std::string PortName;

  // The options (--trace=, --set=, --strict).
  std::string TraceFile;  // empty: no trace; "-": standard error
  std::string ReportFile;  // empty: no report; "-": standard output
  TSetAnswers SetAnswers;
  bool Strict = false;    // exit codes that tell how the run went
  // How the run went, for --strict: the unit was not found or refused command mode; a job
  // was not done (it failed, was cut short, or was stopped by the user).
  bool UnitNotReached = false;
  bool JobFailed = false;
  // A drain gave up on a line that never went quiet (DrainInput sets it): the closing command
  // goes out after a purge.
  bool LineNeverQuiet = false;
};

extern TRunState RunState;

// The seven actions of the command line: the argument's first letter (either case) that asks
// for each, and the flag it sets. In this order the tests spell a set of actions; the run
// sequence keeps an order of its own.
struct TAction {
  char letter;           // the action's own letter
  const char* letters;   // every letter that asks for it
  bool TRunState::*flag;
};
inline constexpr TAction kActions[] = {
    {'F', "F", &TRunState::FindBaud},    {'?', "?", &TRunState::ShowInfo},
    {'C', "C", &TRunState::Configure},   {'R', "R", &TRunState::ResetStatus},
    {'D', "DZ", &TRunState::DeleteAll},  {'G', "G", &TRunState::Download},
    {'#', "#", &TRunState::FlashStatus},
};

// A fresh record, as at program start; the report's record (state/run_report.h) with it.
void ResetRunState();
