#include "device/configure.h"

#include <array>
#include <iterator>

#include "device/commands.h"
#include "device/data_source.h"
#include "state/run_state.h"
#include "state/run_report.h"
#include "console/boxes.h"
#include "console/console_io.h"
#include "device/info.h"
#include "device/link.h"
#include "device/mode_byte.h"
#include "platform/trace.h"

namespace {

// The PC bauds as the question offers them: fastest first.
constexpr std::array<int32_t, 8> kPcBaudChoices = [] {
  std::array<int32_t, 8> out{};
  for (size_t i = 0; i < kPcBauds.size(); ++i) out[i] = kPcBauds[kPcBauds.size() - 1 - i];
  return out;
}();
// The data bauds are offered in the order of their index.
constexpr const std::array<int32_t, 7>& kDataBaudChoices = kDataBauds;

const char* const kModeNames[] = {"Packet", "Remote", "HW Flow", "HW+SW Flow"};

template <typename Table, typename Value>
int PlaceIn(const Table& table, const Value& v) {
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i] == v) return static_cast<int>(i);
  return 0;
}

int Clamp(int pos, int last) { return pos < 0 ? 0 : pos > last ? last : pos; }

// The keys the three table questions share: a step up or down the table, Space back to the
// start. Returns the new position; keys without a meaning leave it.
int StepInTable(int16_t key, int pos, int start, int last) {
  switch (key) {
    case '+': case kKeyUp: case kKeyPgUp: return Clamp(pos - 1, last);
    case '-': case kKeyDown: case kKeyPgDn: return Clamp(pos + 1, last);
    case kKeySpace: return start;
    default: return pos;
  }
}

// A digit names a baud by its first figure ('5' 57600, '1' 19200 ... '3' 300; 1200 has none of
// its own); Home and End name the ends of the table.
int32_t BaudOfKey(int16_t key) {
  switch (key) {
    case '5': return 57600;
    case '1': return 19200;
    case '9': return 9600;
    case '4': return 4800;
    case '2': return 2400;
    case '6': return 600;
    case '3': return 300;
    default: return -1;
  }
}

template <typename Table>
int BaudKey(const Table& table, int16_t key, int pos, int start) {
  const int last = static_cast<int>(table.size()) - 1;
  if (key == kKeyHome) return 0;
  if (key == kKeyEnd) return last;
  int32_t baud = BaudOfKey(key);
  for (int i = 0; i <= last; ++i)
    if (baud >= 0 && table[static_cast<size_t>(i)] == baud) return i;
  return StepInTable(key, pos, start, last);
}

int PcBaudKey(int16_t key, int pos, int start) {
  return BaudKey(kPcBaudChoices, key, pos, start);
}

int DataBaudKey(int16_t key, int pos, int start) {
  return BaudKey(kDataBaudChoices, key, pos, start);
}

int ParityKey(int16_t key, int pos, int start) {
  int eightBit = pos >= 3 ? 3 : 0;  // the parity keys keep the data bits of the choice
  switch (key) {
    case '7': case kKeyHome: return 0;
    case '8': return 3;
    case kKeyEnd: return 5;
    case 'N': case 'M': return eightBit;
    case 'O': return eightBit + 1;
    case 'E': return eightBit + 2;
    default: return StepInTable(key, pos, start, 5);
  }
}

Text BaudText(int32_t baud) { return IntStr(baud) + " baud"; }

// A baud question over one of the two tables. The start is shown until the first key; from
// then on the choice is the table entry at the position, whatever the key.
template <typename Table>
int32_t SelectBaud(const Text& name, const Table& table, int (*applyKey)(int16_t, int, int),
                   int32_t current) {
  const Text label = name + " (" + IntStr(current) + ") = ";
  const int start = PlaceIn(table, current);
  int pos = start;
  int32_t choice = current;
  for (;;) {
    BoxField(label, BaudText(choice), false);
    int16_t key = GetKey(true);
    if (key == kKeyEnter) break;
    if (key == kKeyEsc) {
      choice = -1;
      break;
    }
    pos = applyKey(key, pos, start);
    choice = table[static_cast<size_t>(pos)];
  }
  ConWriteLn();
  return choice;
}

void Stopped() { JobStopped("Esc at a question, or the end of the keys"); }

// The job's last lines: the rule and whether the settings were stored.
void EndWithNote(bool stored) {
  if (!stored) JobNotDone("the unit did not acknowledge the settings");
  BoxRule();
  if (stored)
    BoxMessage("Vantorel Defaults Set");
  else
    BoxErrorMessage("** Error Setting Vantorel Defaults **");
  BoxClose();
}

Text OptionShortName(int16_t option) {
  if (option == 0) return "8bit";
  if (option == 0x10) return "7bit";
  // Any other starting value is named the way the report shows it.
  return "opt" + HexStr(option, 2);
}

// Sends every setting in order: data source, data option, default mode, PC baud. False at the
// first missing acknowledgement; nothing after it is sent.
// A setting the unit has acknowledged, for the report, in the words of --set; one that kept
// its value is none.
void Changed(const char* name, const Text& from, const Text& to) {
  if (from != to) RunReport.Settings.push_back({name, from, to});
}

Text ModeWord(int16_t mode) {
  static const char* const kWords[] = {"packet", "remote", "hwflow", "hwswflow"};
  return kWords[mode & 3];
}

Text OptionWord(int16_t option) { return option == 0 ? "8" : option == 0x10 ? "7" : OptionShortName(option); }

bool SendSettings(const Text& startSource, int32_t pcBaud, int32_t dataBaud, const Text& format,
                  int16_t startOption, int16_t option, int16_t startMode, int16_t mode) {
  SendCommand(EncodeDataSource(IntStr(dataBaud) + "," + format));
  if (!WaitAck()) return false;
  SendByte(cmdConfirm);
  if (!WaitAckSingle()) return false;
  Changed("data", IntStr(LeadingInt(startSource)), IntStr(dataBaud));
  Changed("parity", RightStr(startSource, 2), format);

  if (startOption >= 0 && option != startOption) {
    // A command like any other: behind the remote escape its own ACK follows the escape's.
    SendCommand(option == 0 ? cmdOption8Bit : cmdOption7Bit);
    if (!WaitAck()) return false;
    Changed("option", OptionWord(startOption), OptionWord(option));
  }

  if (mode != startMode) {
    uint8_t cmd = mode == kModePacket   ? cmdModePacket
                  : mode == kModeRemote ? cmdModeRemotePacket
                                        : cmdModeFlow;
    RunState.ModeInDoubt = true;  // from the moment the unit may have taken it
    SendCommand(cmd);
    if (!WaitAck()) return false;
    // Later commands take or drop the escape as the new default mode does.
    RunState.RemotePacket = mode == kModeRemote;
    if (mode == kModeHwSwFlow) {
      SendCommand(cmdSoftwareFlow);
      if (!WaitAck()) return false;
    }
    Changed("mode", ModeWord(startMode), ModeWord(mode));
    RunState.ModeByte = QueryModeByte();
    RunState.ModeInDoubt = false;
  }

  if (pcBaud != RunState.Baud) {
    SendCommand(PcBaudCommand(pcBaud));
    if (!WaitAck()) return false;
    SendByte(cmdConfirm);
    if (!WaitAckSingle()) return false;
    Changed("pc", IntStr(RunState.Baud), IntStr(pcBaud));
    // The unit has moved once its ACK has left; follow it, let the line settle, wake it there
    // and throw away whatever the wake bytes brought back.
    SetLineBaud(static_cast<uint16_t>(pcBaud));
    DelayMs(50);
    SendByte(cmdWake);
    SendByte(cmdWake);
    if (!DrainInput()) {
      // The reason the report gives; the first one given counts.
      JobNotDone(NeverQuietReason());
      BoxErrorMessage(NeverQuietReason());
      return false;
    }
  }
  return true;
}

// A question answered from --set: its prompt drawn once with the answer, as if typed, and the
// line ended. Without an answer for it, the question is answered with Enter: the start stays.
void ShowAnswer(const Text& label, const Text& shown) {
  BoxField(label, shown, false);
  ConWriteLn();
}

// The answers of --set that this unit cannot take: a question it does not ask, a mode its
// version does not allow. Empty when all of them fit.
Text SetAnswerMisfit(const TSetAnswers& set, int16_t startOption, int16_t startMode) {
  if (set.DataOption >= 0 && startOption < 0)
    return "--set option: this unit reports no data option to set";
  if (set.Mode >= 0 && StepMode(startMode, set.Mode, false) != set.Mode)
    return Text("--set mode: ") + kModeNames[set.Mode] + " is not a mode of version " +
           IntStr(RunState.DeviceVersion / 100) + "." +
           RightStr("0" + IntStr(RunState.DeviceVersion % 100), 2);
  return Text();
}

// The five answers from --set; false when one does not fit (shown in the box, nothing sent).
struct Answers {
  int32_t pcBaud;
  int32_t dataBaud;
  Text format;
  int16_t option;
  int16_t mode;
};

Answers AnswersFromSet(const TSetAnswers& set, const Text& source, int16_t startOption,
                       int16_t startMode) {
  Answers a{RunState.Baud, LeadingInt(source), RightStr(source, 2), startOption, startMode};
  if (set.PcBaud >= 0) a.pcBaud = set.PcBaud;
  ShowAnswer("PC (" + IntStr(RunState.Baud) + ") = ", BaudText(a.pcBaud));
  if (set.DataBaud >= 0) a.dataBaud = set.DataBaud;
  ShowAnswer("Data (" + IntStr(LeadingInt(source)) + ") = ", BaudText(a.dataBaud));
  if (!set.Parity.empty()) a.format = set.Parity;
  ShowAnswer("Parity (" + RightStr(source, 2) + ") = ", a.format);
  if (startOption >= 0) {
    if (set.DataOption >= 0) a.option = set.DataOption;
    ShowAnswer("Data Option (" + OptionShortName(startOption) + ") = ", DataOptionText(a.option));
  }
  if (set.Mode >= 0) a.mode = set.Mode;
  ShowAnswer(Text("Mode (") + kModeNames[startMode & 3] + ") = ", kModeNames[a.mode & 3]);
  return a;
}

}  // namespace

uint8_t PcBaudCommand(int32_t baud) {
  // Only the low 16 bits count; a baud not in the table is the last one's.
  for (size_t i = 0; i < kPcBauds.size(); ++i)
    if (kPcBauds[i] == (baud & 0xFFFF)) return static_cast<uint8_t>(cmdSetPcBaud + i);
  return cmdSetPcBaudLast;
}

int32_t SelectPcBaud(int32_t current) { return SelectBaud("PC", kPcBaudChoices, PcBaudKey, current); }

int32_t SelectDataBaud(int32_t current) {
  return SelectBaud("Data", kDataBaudChoices, DataBaudKey, current);
}

Text SelectParity(const Text& current) {
  const Text label = "Parity (" + current + ") = ";
  const int start = PlaceIn(kFormatChoices, current);
  int pos = start;
  Text choice = current;
  for (;;) {
    BoxField(label, choice, false);
    int16_t key = GetKey(true);
    if (key == kKeyEnter) break;
    if (key == kKeyEsc) {
      choice.clear();
      break;
    }
    pos = ParityKey(key, pos, start);
    choice = kFormatChoices[static_cast<size_t>(pos)];
  }
  ConWriteLn();
  return choice;
}

int16_t SelectDataOption(int16_t current) {
  const Text label = "Data Option (" + OptionShortName(current) + ") = ";
  int16_t choice = current;
  for (;;) {
    BoxField(label, DataOptionText(choice), false);
    int16_t key = GetKey(true);
    if (key == kKeyEnter) break;
    if (key == kKeyEsc) {
      choice = -1;
      break;
    }
    if (key == '7') choice = 0x10;
    else if (key == '8') choice = 0;
    else if (key == '+' || key == '-') choice = choice == 0 ? 0x10 : 0;
  }
  ConWriteLn();
  return choice;
}

int16_t StepMode(int16_t choice, int16_t amount, bool relative) {
  const int16_t version = RunState.DeviceVersion;
  const int16_t c = relative ? static_cast<int16_t>((choice + amount) & 3) : amount;
  if (version < 112) {
    // Packet and HW Flow only: a step onto Remote or HW+SW Flow goes one further.
    if (c == kModePacket || c == kModeHwFlow) return c;
    return relative ? static_cast<int16_t>((choice + 2 * amount) & 3) : choice;
  }
  if (version < 114) {
    // Everything but Remote, which a step passes over.
    if (c != kModeRemote) return c;
    if (!relative) return choice;
    return amount > 0 ? kModeHwFlow : kModePacket;
  }
  return c;
}

int16_t SelectMode(int16_t current) {
  const Text label = Text("Mode (") + kModeNames[current & 3] + ") = ";
  int16_t choice = current;
  for (;;) {
    BoxField(label, kModeNames[choice & 3], false);
    int16_t key = GetKey(true);
    if (key == kKeyEnter) break;
    if (key == kKeyEsc) {
      choice = current;
      break;
    }
    switch (key) {
      case '+': choice = StepMode(choice, 1, true); break;
      case '-': choice = StepMode(choice, -1, true); break;
      case 'P': choice = StepMode(choice, kModePacket, false); break;
      case 'R': choice = StepMode(choice, kModeRemote, false); break;
      case 'F': case 'H': case 'D': choice = StepMode(choice, kModeHwFlow, false); break;
      case 'S': case 'X': choice = StepMode(choice, kModeHwSwFlow, false); break;
      case kKeySpace: choice = current; break;
      default: break;
    }
  }
  ConWriteLn();
  return choice;
}

void ConfigureUnit() {
  BoxOpen("Configure Vantorel");
  BoxField("PC Baud : ", IntStr(RunState.Baud), true);

  const Text source = QueryDataSource();
  // A silent stop on a failed query still leaves the job undone.
  if (source.empty()) {
    JobNotDone("the unit did not answer the query of its data source");
    return;
  }
  BoxField("Data Source : ", source, true);

  const int16_t startOption = QueryDataOption();
  if (startOption >= 0) BoxField("Data Option : ", DataOptionText(startOption), true);

  RunState.ModeByte = QueryModeByte();
  if (RunState.ModeByte < 0) {
    JobNotDone("the unit did not answer the query of its mode byte");
    return;
  }
  const auto startMode =
      static_cast<int16_t>(DefaultModeOf(static_cast<uint8_t>(RunState.ModeByte)));
  BoxField("Default : ", DefaultModeConfigText(startMode), true);
  BoxField("", "", true);

  Answers a{};
  if (RunState.SetAnswers.Given) {
    const Text misfit = SetAnswerMisfit(RunState.SetAnswers, startOption, startMode);
    if (!misfit.empty()) {
      // Refused before any setting goes out: the box (and the trace) say which answer and why.
      if (platform::TraceOn()) platform::TraceEvent("job", misfit);
      BoxErrorMessage(misfit);
      JobNotDone(misfit);
      EndWithNote(false);
      return;
    }
    a = AnswersFromSet(RunState.SetAnswers, source, startOption, startMode);
  } else {
    // Esc at a question stops the job before anything is sent: not done.
    a.pcBaud = SelectPcBaud(RunState.Baud);
    if (a.pcBaud < 0) return Stopped();
    a.dataBaud = SelectDataBaud(LeadingInt(source));
    if (a.dataBaud < 0) return Stopped();
    a.format = SelectParity(RightStr(source, 2));
    if (a.format.empty()) return Stopped();
    a.option = startOption;
    if (startOption >= 0) {
      a.option = SelectDataOption(startOption);
      if (a.option < 0) return Stopped();
    }
    a.mode = SelectMode(startMode);
  }

  EndWithNote(
      SendSettings(source, a.pcBaud, a.dataBaud, a.format, startOption, a.option, startMode, a.mode));
}
