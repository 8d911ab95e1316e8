// The command line into RunState: the grammar, the checks and the device-name extension.
#include "app/cmdline.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "state/run_state.h"
#include "platform/program_args.h"

namespace {

// The check is on characters alone: an empty text, a sign, a blank or a letter O in "96OO" fails
// it, while leading zeros pass. Size is no concern of it.
TEST(CmdLine, DigitsAndBauds) {
  EXPECT_FALSE(IsAllDigits(""));
  EXPECT_TRUE(IsAllDigits("0"));
  EXPECT_TRUE(IsAllDigits("0009600"));
  EXPECT_FALSE(IsAllDigits("96OO"));
  EXPECT_FALSE(IsAllDigits("-2"));
  EXPECT_FALSE(IsAllDigits(" 2"));
  // The valid bauds are a set, not a range: 14400 and 38400 lie between accepted ones and are
  // refused. So is 1152, which TCommPort::SetLine takes for 115200.
  for (int32_t b : {300, 600, 1200, 2400, 4800, 9600, 19200, 57600}) EXPECT_TRUE(IsValidBaud(b));
  for (int32_t b : {0, -1, 1, 110, 14400, 38400, 115200, 1152, 57601}) EXPECT_FALSE(IsValidBaud(b));
}

// One command line and the state it must leave. The fields are compared for refused lines too, so
// a row also pins down how far parsing got.
struct Case {
  std::vector<std::string> args;
  bool good;  // parsed to one port and passed the checks
  // The fields as parsing leaves them; actions as letters in the order F ? C R D G #.
  int16_t port;
  // -1 when no baud was given, which differs from a typed 0: {"2", "0", "F", "?"} leaves 0.
  int32_t baud;
  std::string actions;
  std::string device;
  // The device as typed, else "COM" and the port number, even when that is still -1.
  std::string portName;
  const char* why;
};

// Letters come out in the order of kActions, not as typed, and as each action's main letter: "#",
// "r" gives "R#", and "z" gives "D".
std::string Actions() {
  std::string s;
  for (const TAction& a : kActions)
    if (RunState.*a.flag) s += a.letter;
  return s;
}

// Without a device the first number is the port and later ones are bauds, but a port of 0 gives
// way to the next number: in {"0", "9600", "?"} 9600 becomes the port and no baud is left. Numbers
// too big stop at the type's maximum; wrapped, 65538 would be 65538 - 65536 = 2 and 4294976896
// would be 9600, both acceptable. A device with a port number leaves the same fields as a good
// line, so only the result tells them apart.
const Case kCases[] = {
    {{}, false, -1, -1, "", "", "COM-1", "no arguments"},
    {{"2"}, false, 2, -1, "", "", "COM2", "one argument"},
    {{"?"}, false, -1, -1, "?", "", "COM-1", "one argument, an action"},
    {{"2", "F", "?"}, true, 2, -1, "F?", "", "COM2", "find, no baud"},
    {{"F", "2"}, true, 2, -1, "F", "", "COM2", "position does not matter"},
    {{"2", "57600", "?"}, true, 2, 57600, "?", "", "COM2", "57600 accepted"},
    {{"2", "38400", "?"}, false, 2, 38400, "?", "", "COM2", "38400 not accepted"},
    {{"2", "9600"}, false, 2, 9600, "", "", "COM2", "no action"},
    {{"2", "?"}, false, 2, -1, "?", "", "COM2", "neither baud nor F"},
    {{"5", "9600", "?"}, false, 5, 9600, "?", "", "COM5", "port 5"},
    {{"257", "9600", "?"}, false, 257, 9600, "?", "", "COM257", "port 257"},
    {{"0", "9600", "?"}, false, 9600, -1, "?", "", "COM9600", "0 replaced by 9600 as port"},
    {{"0", "2", "9600", "?"}, true, 2, 9600, "?", "", "COM2", "0 replaced by the port"},
    {{"2", "9600", "4800", "?"}, true, 2, 4800, "?", "", "COM2", "the last baud wins"},
    {{"2", "9600", "g", "d"}, true, 2, 9600, "G", "", "COM2", "download cancels delete"},
    {{"2", "9600", "z"}, true, 2, 9600, "D", "", "COM2", "Z is delete"},
    {{"2", "9600", "?c"}, true, 2, 9600, "?", "", "COM2", "only the first letter counts"},
    {{"2", "0", "F", "?"}, true, 2, 0, "F?", "", "COM2", "baud 0 is no baud"},
    {{"2", "9600", "F", "?"}, true, 2, 9600, "F?", "", "COM2", "baud and F"},
    {{"2", "9600", "#", "r"}, true, 2, 9600, "R#", "", "COM2", "hidden #"},
    {{"2", "9600", "x", "configure"}, true, 2, 9600, "C", "", "COM2", "unknown letters ignored"},
    {{"2", "9600", ""}, false, 2, 9600, "", "", "COM2", "an empty argument is no action"},
    {{"65538", "9600", "?"}, false, 32767, 9600, "?", "", "COM32767",
     "a port too big for 16 bits is not wrapped to 2"},
    {{"2", "4294976896", "?"}, false, 2, INT32_MAX, "?", "", "COM2",
     "a baud too big for 32 bits is not wrapped to 9600"},
    {{"0002", "009600", "?"}, true, 2, 9600, "?", "", "COM2", "leading zeros"},
    // A device named on the command line stands for the port.
    {{"/dev/ttyUSB0", "9600", "?"}, true, -1, 9600, "?", "/dev/ttyUSB0", "/dev/ttyUSB0",
     "device and baud"},
    {{"?", "19200", "/dev/serial/by-id/usb-X"}, true, -1, 19200, "?", "/dev/serial/by-id/usb-X",
     "/dev/serial/by-id/usb-X", "device last"},
    {{"/dev/ttyUSB0", "9600", "4800", "?"}, true, -1, 4800, "?", "/dev/ttyUSB0", "/dev/ttyUSB0",
     "every number a baud, the last wins"},
    {{"/dev/ttyUSB0", "F", "?"}, true, -1, -1, "F?", "/dev/ttyUSB0", "/dev/ttyUSB0",
     "device and F"},
    {{"/dev/ttyUSB0", "38400", "?"}, false, -1, 38400, "?", "/dev/ttyUSB0", "/dev/ttyUSB0",
     "the bauds are checked as ever"},
    {{"/dev/ttyUSB0", "?"}, false, -1, -1, "?", "/dev/ttyUSB0", "/dev/ttyUSB0",
     "device, neither baud nor F"},
    {{"/dev/ttyUSB0", "9600"}, false, -1, 9600, "", "/dev/ttyUSB0", "/dev/ttyUSB0",
     "device, no action"},
    {{"/dev/ttyUSB0", "2", "9600", "?"}, false, -1, 9600, "?", "/dev/ttyUSB0", "/dev/ttyUSB0",
     "device and a port number"},
    {{"2", "/dev/ttyUSB0", "9600", "?"}, false, -1, 9600, "?", "/dev/ttyUSB0", "/dev/ttyUSB0",
     "port number before the device"},
    {{"/dev/ttyUSB0", "/dev/ttyUSB1", "9600", "?"}, false, -1, 9600, "?", "/dev/ttyUSB0",
     "/dev/ttyUSB0", "two devices"},
    {{"rfc2217://127.0.0.1:7000", "9600", "?"}, true, -1, 9600, "?", "rfc2217://127.0.0.1:7000",
     "rfc2217://127.0.0.1:7000", "network port"},
    {{"F/x", "9600", "?"}, true, -1, 9600, "?", "F/x", "F/x", "a slash makes a device, not F"},
};

TEST(CmdLine, ParseAndCheck) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // Has to come before the stale values below: after them it would wipe them, and the parse's
    // own clearing would go untested.
    ResetRunState();
    RunState.Device = "stale";  // parsing starts afresh
    RunState.ShowInfo = true;
    platform::SetProgramArgs(c.args);
    bool onePort = ParseCommandLine();
    // The checks run only if parsing found one port, so a false here may come from either step.
    EXPECT_EQ(onePort && CommandLineIsGood(), c.good);
    EXPECT_EQ(RunState.PortNumber, c.port);
    EXPECT_EQ(RunState.Baud, c.baud);
    EXPECT_EQ(Actions(), c.actions);
    EXPECT_EQ(RunState.Device, c.device);
    EXPECT_EQ(RunState.PortName, c.portName);
  }
  // The arguments and RunState outlive the test, so both are put back for the tests that follow.
  platform::SetProgramArgs({});
  ResetRunState();
}

// Lines the checks let through stay good as they always were: a word that asks for nothing
// beside an action, a single-dash argument, and without --strict a delete that G cancels.
TEST(CmdLine, WordsThatAskForNothingLeaveAGoodLineGood) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"2", "9600", "?", "status"}, {"2", "9600", "-v", "?"}, {"2", "9600", "G", "D"}}) {
    SCOPED_TRACE(args.back());
    ResetRunState();
    platform::SetProgramArgs(args);
    // The parse runs first, as the argument, and fills the RunState that is then judged; an empty
    // text means no fault.
    EXPECT_EQ(CommandLineFault(ParseCommandLine()), "");
  }
  // Reads what the last pass of the loop left, so the line with G and D must stay last in the
  // list.
  EXPECT_TRUE(RunState.DeleteDropped);
  platform::SetProgramArgs({});
  ResetRunState();
}

// Each letter of each action, in either case, asks for that action alone, and is a good
// command line with a port and a baud; a stale action of an earlier parse is gone.
TEST(CmdLine, EachActionLetterAsksForItsAction) {
  for (const TAction& a : kActions) {
    for (const char* l = a.letters; *l != '\0'; ++l) {
      // The cast is needed because tolower is undefined for negative char values. A sign such as ?
      // has no lower case and is simply tried twice.
      for (char letter : {*l, static_cast<char>(std::tolower(static_cast<unsigned char>(*l)))}) {
        SCOPED_TRACE(std::string(1, letter));
        ResetRunState();
        // With every flag set beforehand, an action the parse fails to clear shows up as an extra
        // letter in Actions().
        for (const TAction& other : kActions) RunState.*other.flag = true;
        // The added x makes a word of the letter, as only the first character may decide.
        platform::SetProgramArgs({"2", "9600", std::string(1, letter) + "x"});
        ASSERT_TRUE(ParseCommandLine());
        EXPECT_TRUE(CommandLineIsGood());
        // Compared with the action's main letter, not the one typed, since several letters may ask
        // for one action.
        EXPECT_EQ(Actions(), std::string(1, a.letter));
      }
    }
  }
  platform::SetProgramArgs({});
  ResetRunState();
}

}  // namespace
