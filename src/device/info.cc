#include "device/info.h"

#include "state/run_state.h"
#include "state/run_report.h"
#include "console/boxes.h"
#include "device/data_source.h"
#include "device/link.h"
#include "device/mode_byte.h"

int32_t QueryUsedBytes() {
  SendCommand(cmdQueryUsedBytes);
  if (!WaitAck()) return -1;
  // Three bytes, most significant first; each must arrive before the next is read.
  int32_t value = 0;
  for (int i = 0; i < 3; ++i) {
    int16_t b = ReadByteTimed(5);
    if (b < 0) return -1;
    value = value * 256 + b;
  }
  return value;
}

Text QueryDataSource() {
  SendCommand(cmdQueryDataSource);
  if (!WaitAck()) return Text();
  int16_t b = ReadByteTimed(5);
  if (b < 0) return Text();
  RunReport.DataSourceByte = b;
  return DataSourceText(static_cast<uint8_t>(b));
}

int16_t QueryDataOption() {
  SendCommand(cmdQueryDataOption);
  if (!WaitAck()) return -1;
  return ReadByteTimed(5);
}

Text DataOptionText(int16_t value) {
  if (value == -1) return Text();
  if (value == 0) return "8-bit (binary)";
  if (value == 0x10) return "7-bit ASCII only";
  return "opt" + HexStr(value, 2);
}

namespace {

void Line(const Text& label, const Text& value) { BoxField(label, value, true); }

// An acknowledged command followed by a reply text; false when the unit did not acknowledge.
bool QueryText(uint8_t cmd, Text& reply) {
  SendCommand(cmd);
  if (!WaitAck()) return false;
  reply = ReadReplyText();
  return true;
}

// The report ends here, unfinished: the job was not done.
void CutShort() { JobNotDone("the unit stopped answering: the report is cut short"); }

}  // namespace

void ShowInformation() {
  BoxOpen("Status");
  Line("PC Baud : ", IntStr(RunState.Baud));
  RunReport.PcBaud = RunState.Baud;
  Line("Data Source : ", QueryDataSource());
  const int16_t optionValue = QueryDataOption();
  if (optionValue >= 0) RunReport.DataOption = optionValue;
  Text option = DataOptionText(optionValue);
  if (!option.empty()) Line("Data Option : ", option);

  // A unit that stops answering here ends the report, bottom border and all.
  Text id;
  if (!QueryText(cmdIdentify, id)) return CutShort();
  Line("ID : ", id);
  Text serial;
  if (!QueryText(cmdQuerySerial, serial)) return CutShort();
  Line("Serial : ", serial);
  RunReport.Serial = serial;
  RunState.ModeByte = QueryModeByte();
  if (RunState.ModeByte < 0) return CutShort();

  uint8_t mode = static_cast<uint8_t>(RunState.ModeByte);
  Line("Data Pin : ", DataPinText(mode));
  Line("Status : ", StatusFlagsText(mode));
  Line("Default : ", DefaultModeReportText(DefaultModeOf(mode)));
  const int32_t used = QueryUsedBytes();
  if (used >= 0) RunReport.UsedBytes = used;
  Line("Used Bytes : ", IntStr(used));
  BoxClose();
}
