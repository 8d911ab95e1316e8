// The information report on the bench: every line of the "Status" box from the unit's answers,
// and where a failed query leaves the box.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/run_sequence.h"
#include "state/run_state.h"
#include "testkit/bench.h"
#include "device/commands.h"
#include "device/info.h"

namespace {

// A field line as the box shows it: label right-aligned in columns 3-28, value from 29.
std::string Field(const std::string& label, const std::string& value) {
  // The label is padded to 27 characters after the border, so the value starts at string offset
  // 28: "ID : " has 5 characters and gets 22 spaces in front. Both paddings are unsigned
  // subtractions, so a label may have at most 27 characters and a value at most 43.
  std::string row = "|" + std::string(27 - label.size(), ' ') + label + value;
  return row + std::string(71 - row.size(), ' ') + "|";
}

// What one run left behind: the box rows with their borders still on, and the bytes the PC sent
// during the whole run, not just during the report.
struct Report {
  std::vector<std::string> fields;  // the rows between the top border and the bottom
  bool closed = false;              // a bottom border follows them
  std::string pcBytes;
};

// Runs the whole sequence with the information report switched on, then cuts the Status box out of
// the screen rows. The bench must be set up before the call, because the unit is queried during
// it. The -1 means that the run returned without a halt.
Report RunReport(Bench& bench) {
  RunState.ShowInfo = true;
  EXPECT_TRUE(bench.OpenPort(9600));
  EXPECT_EQ(bench.Call(RunSequence), -1);
  Report report;
  report.pcBytes = bench.PcBytes();
  std::vector<std::string> rows = bench.Rows();
  auto top = std::find(rows.begin(), rows.end(), "/-Status" + std::string(63, '-') + "\\");
  // Without a top border the report goes back with no fields and not closed, so the callers' own
  // checks fail too and nothing steps past the end of the rows.
  if (top == rows.end()) {
    ADD_FAILURE() << "no Status box";
    return report;
  }
  auto row = top + 1;
  // The first row that does not start with '|' ends the box. The test for an empty row has to come
  // before the look at its first character.
  for (; row != rows.end() && !row->empty() && (*row)[0] == '|'; ++row)
    report.fields.push_back(*row);
  // The row that stopped the loop must be the exact bottom border. A report cut short leaves some
  // other row there, or none, and counts as not closed.
  report.closed = row != rows.end() && *row == "\\" + std::string(70, '-') + "/";
  return report;
}

// Finds a line by its first 28 columns, border and padding included, so a label matches only as a
// whole and in its place. A line that is missing gives "<absent>", which keeps it apart from a
// line shown with an empty value.
std::string ValueOf(const Report& report, const std::string& label) {
  std::string head = Field(label, "").substr(0, 28);
  for (const std::string& row : report.fields)
    if (row.compare(0, 28, head) == 0) {
      // The 43 value columns without the right border. For an all-blank value find_last_not_of
      // gives npos, and npos + 1 is 0, so the result is the empty string.
      std::string value = row.substr(28, 43);
      return value.substr(0, value.find_last_not_of(' ') + 1);
    }
  return "<absent>";
}

// Only the stored data is set here. The other values are those the bench's unit starts with, so a
// change to its defaults shows up in this test.
TEST(ShowInformation, TheWholeBox) {
  Bench bench;
  bench.unit.State().data.assign(1234, 0x55);
  Report report = RunReport(bench);
  EXPECT_EQ(report.fields, (std::vector<std::string>{
                               Field("PC Baud : ", "9600"),
                               Field("Data Source : ", "9600,8N"),
                               Field("Data Option : ", "8-bit (binary)"),
                               Field("ID : ", "KELDRIM Vantorel V1.14"),
                               Field("Serial : ", "VT-004711"),
                               Field("Data Pin : ", "OPEN"),
                               Field("Status : ", ""),
                               Field("Default : ", "Packet mode (standard)"),
                               Field("Used Bytes : ", "1234"),
                           }));
  EXPECT_TRUE(report.closed);
  EXPECT_EQ(RunState.ModeByte, 0x10);
}

// The cases take the mode byte apart: bits 7-6 give the data pin line, bits 5, 1 and 0 the status
// flags, bits 4-3 the default mode. 0x9A is 1001 1010: 10 is pin 2, bit 1 is the flash overflow,
// and 11 in bits 4-3 is Remote Packet.
TEST(ShowInformation, ModeByteLines) {
  struct Case {
    uint8_t modeByte;
    const char* dataPin;
    const char* status;
    const char* defaultMode;
  } cases[] = {
      {0x00, "OPEN", "", "HW Flow mode"},
      {0x9A, "Receiving from pin 2", "[Flash Overflow]", "Remote Packet mode"},
      {0xE1, "ERROR: Both negative", "[PC Overrun] [Reset]", "HW Flow mode"},
      {0x48, "Receiving from pin 3", "", "HW+SW Flow mode"},
      {0x10, "OPEN", "", "Packet mode (standard)"},
      {0x23, "OPEN", "[PC Overrun] [Flash Overflow] [Reset]", "HW Flow mode"},  // every flag, in order
      {0x04, "OPEN", "", "HW Flow mode"},  // bit 2 means nothing here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode byte 0x" << std::hex << int(c.modeByte));
    Bench bench;
    bench.unit.State().modeByte = c.modeByte;
    Report report = RunReport(bench);
    EXPECT_EQ(ValueOf(report, "Data Pin : "), c.dataPin);
    EXPECT_EQ(ValueOf(report, "Status : "), c.status);
    EXPECT_EQ(ValueOf(report, "Default : "), c.defaultMode);
    EXPECT_TRUE(report.closed);
    // The byte is kept whole, including bits that no line of the box shows.
    EXPECT_EQ(RunState.ModeByte, c.modeByte);
  }
}

// In the source byte, bits 5-3 are the baud index and bits 2-0 the format. 0x2D is 00 101 101:
// index 5 is 600 and format 5 is 7E. An index or format without a name is shown as '?' and its
// number, as in "19200,?1" for 0x01.
TEST(ShowInformation, DataSourceOptionAndUsedBytes) {
  struct Case {
    const char* name;
    uint8_t dataSource = 0x0A;
    uint8_t dataOption = 0x00;
    size_t stored = 0;
    // How many bytes of the three-byte count the unit sends. With fewer than three the line shows
    // -1, not a number made from the part that came. The 16777215 case has 0xFF in all three,
    // which must not be taken for a missing byte.
    int usedBytesSent = 3;
    const char* label;
    const char* value;
  } cases[] = {
      {"source 0x01", 0x01, 0, 0, 3, "Data Source : ", "19200,?1"},
      {"source 0x1B", 0x1B, 0, 0, 3, "Data Source : ", "2400,?3"},
      {"source 0x2D", 0x2D, 0, 0, 3, "Data Source : ", "600,7E"},
      {"bits 7-6 ignored", 0xCA, 0, 0, 3, "Data Source : ", "9600,8N"},
      {"baud index 7", 0x3F, 0, 0, 3, "Data Source : ", "?7,8E"},
      {"option 0x10", 0x0A, 0x10, 0, 3, "Data Option : ", "7-bit ASCII only"},
      {"option 0x05", 0x0A, 0x05, 0, 3, "Data Option : ", "opt05"},
      {"option 0xAB", 0x0A, 0xAB, 0, 3, "Data Option : ", "optAB"},
      {"258 bytes", 0x0A, 0, 258, 3, "Used Bytes : ", "258"},
      {"65536 bytes", 0x0A, 0, 65536, 3, "Used Bytes : ", "65536"},
      {"24 bits full", 0x0A, 0, 16777215, 3, "Used Bytes : ", "16777215"},
      {"third byte missing", 0x0A, 0, 258, 2, "Used Bytes : ", "-1"},
      {"no byte after the ACK", 0x0A, 0, 258, 0, "Used Bytes : ", "-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    bench.unit.State().dataSource = c.dataSource;
    bench.unit.State().dataOption = c.dataOption;
    bench.unit.State().data.assign(c.stored, 0);
    bench.unit.FaultSwitches().usedBytesSent = c.usedBytesSent;
    Report report = RunReport(bench);
    EXPECT_EQ(ValueOf(report, c.label), c.value);
    EXPECT_TRUE(report.closed);
  }
}

// A failed query has one of three effects: the line stays with an empty value or -1, the line is
// left out, or the report stops there and the box stays open. The PC baud line is present in every
// case.
TEST(ShowInformation, FailedQueries) {
  const std::vector<std::string> all = {"PC Baud : ", "Data Source : ", "Data Option : ",
                                        "ID : ",      "Serial : ",      "Data Pin : ",
                                        "Status : ",  "Default : ",     "Used Bytes : "};
  struct Case {
    const char* name;
    std::set<uint8_t> noAck;
    std::set<uint8_t> silentAfterAck;
    bool identifyOnlyAtWakeUp;
    size_t lines;  // how many of the labels above are shown, in order
    // Taken out after the list is cut to its line count, so "data option unanswered" has 9 here
    // but expects 8 rows. The empty string equals no label and removes nothing.
    const char* missing;  // a label left out in between, or ""
    bool closed;
    // For the reports that stop early this is the last line shown, which proves that it was still
    // written in full.
    const char* checkLabel;
    const char* checkValue;
  } cases[] = {
      {"data source unanswered", {cmdQueryDataSource}, {}, false, 9, "", true, "Data Source : ", ""},
      {"data source byte missing", {}, {cmdQueryDataSource}, false, 9, "", true, "Data Source : ",
       ""},
      {"data option unanswered", {cmdQueryDataOption}, {}, false, 9, "Data Option : ", true,
       "ID : ", "KELDRIM Vantorel V1.14"},
      {"used bytes unanswered", {cmdQueryUsedBytes}, {}, false, 9, "", true, "Used Bytes : ", "-1"},
      // These end the report at once, without a bottom border.
      {"identification refused", {}, {}, true, 3, "", false, "Data Option : ", "8-bit (binary)"},
      {"serial refused", {cmdQuerySerial}, {}, false, 4, "", false, "ID : ", "KELDRIM Vantorel V1.14"},
      {"mode byte refused", {cmdQueryMode}, {}, false, 5, "", false, "Serial : ", "VT-004711"},
      // An acknowledged identification with nothing behind it is an empty text, not a failure.
      {"identification empty", {}, {cmdIdentify}, false, 9, "", true, "ID : ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    bench.unit.FaultSwitches().noAck = c.noAck;
    bench.unit.FaultSwitches().silentAfterAck = c.silentAfterAck;
    bench.unit.FaultSwitches().identifyOnlyAtWakeUp = c.identifyOnlyAtWakeUp;
    Report report = RunReport(bench);
    std::vector<std::string> labels(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.lines));
    labels.erase(std::remove(labels.begin(), labels.end(), c.missing), labels.end());
    // This has to be an assertion that ends the test, because the loop below indexes the report's
    // rows by the expected count.
    ASSERT_EQ(report.fields.size(), labels.size());
    for (size_t i = 0; i < labels.size(); ++i)
      EXPECT_EQ(report.fields[i].substr(0, 28), Field(labels[i], "").substr(0, 28));
    EXPECT_EQ(report.closed, c.closed);
    EXPECT_EQ(ValueOf(report, c.checkLabel), c.checkValue);
    // The run goes on to the way back all the same.
    EXPECT_EQ(bench.Rows().back(), "Commands are now disabled");
  }
}

// The report's query fails, and the run asks once more before it ends, hence two query bytes on
// the wire. The second failure leaves the mode byte at -1, and the disable command is still the
// last byte sent.
TEST(ShowInformation, AFailedModeByteIsQueriedAgainForTheEnd) {
  Bench bench;
  bench.unit.FaultSwitches().noAck = {cmdQueryMode};
  RunReport(bench);
  EXPECT_EQ(RunState.ModeByte, -1);
  std::string pc = bench.PcBytes();
  EXPECT_EQ(std::count(pc.begin(), pc.end(), cmdQueryMode), 2);
  EXPECT_EQ(pc.back(), cmdDisableCommands);
}

// In remote-packet mode every query carries the escape and is acknowledged twice, except the
// mode-byte query, which goes bare and is acknowledged once.
TEST(ShowInformation, RemotePacketFraming) {
  Bench bench;
  // 0x18 has both bits 4 and 3 set, which makes Remote Packet the default mode.
  bench.unit.State().modeByte = 0x18;
  bench.unit.State().data.assign(3, 0);
  Report report = RunReport(bench);
  EXPECT_TRUE(report.closed);
  EXPECT_EQ(ValueOf(report, "Default : "), "Remote Packet mode");
  EXPECT_EQ(ValueOf(report, "Used Bytes : "), "3");
  const std::string esc = "\\kdrm";
  // The second escape in a row belongs to the first query. The one before it stands alone, as the
  // step that enters command mode. The queries follow in the order of the box lines, with the bare
  // P for the mode byte.
  std::string expected = "\x90" + esc + esc + "M" + esc + "`" + esc + "\x80" + esc + "S" + "P" +
                         esc + "@" + esc + "A";
  std::string pc = report.pcBytes;
  // Only the end of the traffic is compared, so what was sent before it does not matter. The size
  // check keeps the subtraction below from wrapping.
  ASSERT_GE(pc.size(), expected.size());
  EXPECT_EQ(pc.substr(pc.size() - expected.size()), expected) << bench.WireText();
}

// The argument is wider than a byte so that -1, no answer, stays apart from 0xFF, which is a real
// option and gives "optFF". Values without a name get two upper-case hex digits, with a leading
// zero where needed.
TEST(DataOptionText, Values) {
  struct Case {
    int16_t value;
    const char* text;
  } cases[] = {{-1, ""}, {0, "8-bit (binary)"}, {0x10, "7-bit ASCII only"}, {0x23, "opt23"},
               {0xFF, "optFF"}, {0x01, "opt01"}};
  for (const Case& c : cases) EXPECT_EQ(DataOptionText(c.value), c.text) << c.value;
}

}  // namespace
