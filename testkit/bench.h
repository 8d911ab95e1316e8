// The bench: the program's own code against the simulated unit, through an in-memory line,
// under virtual time. One Bench per test gives a fresh program state, its own temporary
// directory (the current directory while it lives), a captured console with scripted keys,
// and every port name joined to `unit`. A halt unwinds back to the bench.
//
// A whole run:
//
//   Bench bench;
//   bench.unit.State().modeByte = 0x08;           // the unit's state, faults, modem script
//   bench.unit.FaultSwitches().noAck = {0x41};
//   bench.Keys(3'000'000, "\x1b");                // Esc at 3 s of virtual time
//   EXPECT_EQ(bench.Run({"2", "9600", "?"}), 0);  // ProgramMain; the halt code
//   EXPECT_EQ(bench.Rows()[3], "...");            // the screen as a terminal shows it
//
// One step against the unit, without the program around it:
//
//   Bench bench;
//   ASSERT_TRUE(bench.OpenPort(9600));            // CommPort on the unit, as SetupRun opens it
//   EXPECT_EQ(bench.Call([] { SendByte(0xFF); EXPECT_EQ(ReadByteTimed(8), CAN); }), -1);
//   bench.ClosePort();
//   EXPECT_EQ(bench.Wire().front().byte, 0xFF);   // the wire log, both directions, with times
//
// Call runs any code with halts caught (the halt code, or -1 when it returned).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/capture_console.h"
#include "testkit/memory_line.h"
#include "testkit/virtual_time.h"
#include "unit.h"
#include "testkit/unit_line.h"
#include "testkit/wire_recorder.h"

class Bench {
 public:
  Bench();
  ~Bench();
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  // Chooses TCommPort's back-end for every bench made from now on: false the 16-bit comm
  // driver, true kernel32 through Call32.
  // The program's own start-up makes the choice: the bench presents a 32-bit Windows (thunks
  // present) or Windows 3.x. By default kernel32, or the driver when the environment holds
  // VTSET_COMM_BACKEND=16 (the in-process test program runs once with it set).
  static void UseWin32Comm(bool on);
  static bool Win32Comm();

  sim::Unit unit;  // the unit on the line; set its state, faults and modem script first

  // Runs ProgramMain with the arguments (without the program name): the halt code.
  int Run(std::vector<std::string> args);

  // Opens CommPort on the unit (COM port number, default 2) at the baud, 8N1, with
  // RunState.PortNumber and RunState.Baud set to match. False when the port did not open.
  bool OpenPort(uint16_t baud = 9600, uint8_t portNumber = 2);
  void ClosePort();
  // Runs body with halts caught: the halt code, or -1 when body returned.
  int Call(const std::function<void()>& body);

  // Keys typed as a terminal sends them, arriving at a virtual time.
  void Keys(uint64_t atUs, std::string_view terminalBytes) { console_.AddKeys(atUs, terminalBytes); }

  std::vector<std::string> Rows() const { return console_.Rows(); }
  std::vector<std::string> RawRows() const { return console_.RawRows(); }
  const std::string& Output() const { return console_.Output(); }
  // The lines written on standard error, in order.
  const std::vector<std::string>& ErrorLines() const { return errorLines_; }
  // Whether the screen's error lines are copied to standard error, as when standard output
  // is a file and standard error another (off unless a test turns it on).
  void CopyErrorLines(bool on);
  const std::vector<sim::WireEntry>& Wire() const { return record_.Wire(); }
  // DTR and RTS as the program switched them, in order.
  const std::vector<sim::ControlEntry>& Control() const { return record_.Control(); }
  // The wire log as text, one byte a line ("   1.042 ms  PC  FF"), for failure messages.
  std::string WireText() const;
  // The bytes the unit sent and the bytes the PC sent, in order (heard or not).
  std::string UnitBytes() const;
  std::string PcBytes() const;

  const std::string& Dir() const { return dir_; }
  std::vector<std::string> Files() const;  // names in the directory, sorted
  std::string FileText(const std::string& name) const;  // "" when absent

  uint64_t NowUs() { return time.NowUs(); }
  platform::VirtualTime time;
  platform::MemoryLine line;
  // Port names the program opened, in order.
  std::vector<std::string> opened;

 private:
  sim::WireRecorder record_{unit};
  platform::CaptureConsole console_;
  std::vector<std::string> errorLines_;
  sim::UnitLine join_{unit, line};
  std::string dir_;
  std::string oldDir_;
};

// Checks on what a bench run showed.
// Whether one of the rows is exactly row.
bool HasRow(const std::vector<std::string>& rows, const std::string& row);
// The bauds a baud search announced, in order ("Trying 19200 " and so on in the output).
std::vector<int> Tries(const std::string& output);
