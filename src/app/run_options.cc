/*
 * Reads --strict, --trace, --set and --report into RunState and, at the end, turns the run's
 * outcome into its exit code. ParseRunOption takes one argument at a time and sends a --set list
 * through TakeSet to TakeAnswer. RunOptionsFitActions compares the stored fields with each other,
 * so it has to come after the last argument. ChooseScreenStream works on the raw arguments
 * instead, because the stream is chosen before the console starts.
 */
#include "app/run_options.h"

#include <array>

#include "device/commands.h"
#include "device/data_source.h"
#include "state/run_state.h"
#include "platform/error_stream.h"

namespace {

// In the order of the mode numbers: Packet, Remote, HW Flow, HW+SW Flow.
constexpr std::array<const char*, 4> kModes = {"packet", "remote", "hwflow", "hwswflow"};

// A baud written in plain digits that is one of the table's; -1 otherwise.
template <typename Table>
int32_t BaudIn(const Table& table, const Text& value) {
  // Five digits are enough for the largest baud, 57600, and keep the number far from overflowing.
  if (value.empty() || value.size() > 5) return -1;
  for (char ch : value)
    if (!IsDigit(ch)) return -1;
  int32_t baud = LeadingInt(value);
  // The test of the first character refuses a spelling such as "0300", whose number would
  // otherwise match 300.
  for (int32_t b : table)
    if (b == baud && value[0] != '0') return baud;
  return -1;
}

// One NAME=VALUE of --set into the answers; false with the message in *error.
bool TakeAnswer(const Text& item, TSetAnswers& answers, Text* error) {
  // Splits at the first "=": "pc=9600=1" leaves the value "9600=1", which BaudIn refuses.
  size_t eq = item.find('=');
  if (eq == Text::npos) {
    *error = "--set: \"" + item + "\" is not NAME=VALUE";
    return false;
  }
  // The name is matched in lower case. The value stays as typed for the messages, and parity and
  // mode fold its case themselves.
  const Text name = LowerStr(item.substr(0, eq));
  const Text value = item.substr(eq + 1);
  auto bad = [&](const char* allowed) {
    *error = "--set: " + name + "=" + value + " is not a value of " + name + " (" + allowed + ")";
    return false;
  };
  auto twice = [&] {
    *error = "--set: " + name + " is named twice";
    return false;
  };
  if (name == "pc") {
    // A field that is not negative already has its answer. This works across several --set options
    // too, as they fill the same answers.
    if (answers.PcBaud >= 0) return twice();
    answers.PcBaud = BaudIn(kPcBauds, value);
    if (answers.PcBaud < 0) return bad("300, 600, 1200, 2400, 4800, 9600, 19200, 57600");
  } else if (name == "data") {
    if (answers.DataBaud >= 0) return twice();
    answers.DataBaud = BaudIn(kDataBauds, value);
    if (answers.DataBaud < 0) return bad("300, 600, 1200, 2400, 4800, 9600, 19200");
  } else if (name == "parity") {
    if (!answers.Parity.empty()) return twice();
    const Text upper = UpperStr(value);
    for (const char* f : kFormatChoices)
      if (upper == f) answers.Parity = upper;
    // Still empty means that no format matched.
    if (answers.Parity.empty()) return bad("7N, 7O, 7E, 8N, 8O, 8E");
  } else if (name == "option") {
    if (answers.DataOption >= 0) return twice();
    // The stored value is 0x10 or 0, not the digit. The 0 for "8" counts as an answer because
    // unanswered is negative.
    if (value == "7")
      answers.DataOption = 0x10;
    else if (value == "8")
      answers.DataOption = 0;
    else
      return bad("7, 8");
  } else if (name == "mode") {
    if (answers.Mode >= 0) return twice();
    const Text lower = LowerStr(value);
    // The position in kModes is the mode number, so "hwflow" stores 2.
    for (size_t i = 0; i < kModes.size(); ++i)
      if (lower == kModes[i]) answers.Mode = static_cast<int16_t>(i);
    if (answers.Mode < 0) return bad("packet, remote, hwflow, hwswflow");
  } else {
    *error = "--set: unknown name \"" + name + "\" (pc, data, parity, option, mode)";
    return false;
  }
  return true;
}

// Walks the list from comma to comma: in "pc=9600,parity=8n" the comma is at 7 and the next item
// starts at 8. A comma at the end leaves an empty item, which is refused. Answers taken before a
// bad item stay stored, but Given is set only when the whole list was good.
bool TakeSet(const Text& list, Text* error) {
  if (list.empty()) {
    *error = "--set: no NAME=VALUE given";
    return false;
  }
  TSetAnswers& answers = RunState.SetAnswers;
  size_t at = 0;
  for (;;) {
    size_t comma = list.find(',', at);
    Text item = list.substr(at, comma == Text::npos ? Text::npos : comma - at);
    if (!TakeAnswer(item, answers, error)) return false;
    if (comma == Text::npos) break;
    at = comma + 1;
  }
  answers.Given = true;
  return true;
}

}  // namespace

// The "=" belongs to the match, so "--settings" is not mistaken for --set. The bare name counts as
// well, which lets ParseRunOption report the missing value.
bool IsRunOption(const Text& arg) {
  for (const char* name : {"--strict", "--trace", "--set", "--report"})
    if (arg == name || arg.starts_with(std::string(name) + "=")) return true;
  return false;
}

OptionResult ParseRunOption(const Text& arg, Text* error) {
  if (arg == "--strict") {
    RunState.Strict = true;
    return OptionResult::kTaken;
  }
  if (arg.starts_with("--strict=")) {
    *error = "--strict takes no value";
    return OptionResult::kBad;
  }
  if (arg == "--trace" || arg.starts_with("--trace=")) {
    // "--trace=" is 8 characters long, so nothing longer means no file name. A second --trace
    // replaces the first.
    if (arg.size() <= 8) {
      *error = "--trace needs a file: --trace=FILE, or --trace=- for standard error";
      return OptionResult::kBad;
    }
    RunState.TraceFile = arg.substr(8);
    return OptionResult::kTaken;
  }
  if (arg == "--report" || arg.starts_with("--report=")) {
    if (arg.size() <= 9) {
      *error = "--report needs a file: --report=FILE, or --report=- for standard output";
      return OptionResult::kBad;
    }
    RunState.ReportFile = arg.substr(9);
    return OptionResult::kTaken;
  }
  if (arg == "--set" || arg.starts_with("--set=")) {
    // "--set" and "--set=" both pass an empty list, and TakeSet words the error.
    return TakeSet(arg.size() > 6 ? arg.substr(6) : Text(), error) ? OptionResult::kTaken
                                                                   : OptionResult::kBad;
  }
  return OptionResult::kNotOption;
}

bool RunOptionsFitActions(Text* error) {
  if (RunState.ReportFile == "-" && RunState.TraceFile == "-") {
    *error = "--report=- and --trace=- cannot be given together: the screen and the trace "
             "would share standard error";
    return false;
  }
  // Cannot be tested while --set is being read, because the C action may stand after it.
  if (RunState.SetAnswers.Given && !RunState.Configure) {
    *error = "--set gives the answers of the configuration: it needs the C action";
    return false;
  }
  return true;
}

// Sends the screen to standard error, descriptor 2, which leaves standard output to the JSON
// document. The argument must match exactly, and mistakes in it are left to ParseRunOption.
void ChooseScreenStream(const std::vector<std::string>& args) {
  for (const std::string& arg : args)
    if (arg == "--report=-") platform::SetScreenStream(2);
}

// When both flags are set, 3 wins over 4: the unit not reached comes before the job that failed.
int RunEndCode() {
  if (!RunState.Strict) return 0;
  if (RunState.UnitNotReached) return 3;
  if (RunState.JobFailed) return 4;
  return 0;
}
