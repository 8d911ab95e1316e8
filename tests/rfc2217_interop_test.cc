// vtset and vtsim with RFC 2217 peers they did not grow up with: ser2net as a proxy in front
// of vtsim, ser2net serving vtsim's pseudo-terminal, and pyserial's client against vtsim.
// Each is skipped where the peer is not installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "e2e_program.h"
#include "rfc2217_peers.h"

namespace {

constexpr char kSer2net[] = "/usr/sbin/ser2net";
constexpr char kPython[] = "/usr/bin/python3";

bool HavePyserial() {
  return rfc2217_peers::Installed(kPython) &&
         system("/usr/bin/python3 -c 'import serial.rfc2217' >/dev/null 2>&1") == 0;
}

// A ser2net of its own with one connection: from a telnet(rfc2217) accepter on a free port
// to the given connector. Always our own config file: the system's default one names a real
// serial port.
class Ser2net {
 public:
  explicit Ser2net(const std::string& connector) {
    port_ = rfc2217_peers::FreePort();
    std::string config = rfc2217_peers::TempPath("ser2net", ".yaml");
    std::ofstream(config) << "connection: &c\n"
                          << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << port_ << "\n"
                          << "  connector: " << connector << "\n";
    std::string pidFile = rfc2217_peers::TempPath("ser2net.pid");
    process_ = std::make_unique<Child>(
        std::vector<std::string>{kSer2net, "-n", "-u", "-P", pidFile, "-c", config},
        ChildOptions().StderrTo(rfc2217_peers::TempPath("ser2net-err")));
    ready_ = rfc2217_peers::WaitListening(port_);
  }
  bool Ready() const { return ready_; }
  std::string Name() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  std::unique_ptr<Child> process_;
  bool ready_ = false;
};

// A whole run through ser2net, with the unit's lines coming up late so that their change
// has to be forwarded.
TEST(Rfc2217Interop, Ser2netProxyInFrontOfVtsim) {
  if (!rfc2217_peers::Installed(kSer2net)) GTEST_SKIP() << "ser2net is not installed";
  std::string unit;
  auto vtsim = StartVtsim({"--rfc2217", "0", "--modem", "after:2500"}, &unit,
                          ChildOptions().StderrTo(rfc2217_peers::TempPath("vtsim-err")));
  ASSERT_EQ(unit.rfind("rfc2217://127.0.0.1:", 0), 0u) << unit;
  std::string unitPort = unit.substr(unit.rfind(':') + 1);

  Ser2net ser2net("telnet(rfc2217),tcp,127.0.0.1," + unitPort);
  ASSERT_TRUE(ser2net.Ready());
  Child vtset({VtsetProgram(), ser2net.Name(), "9600", "?"},
              ChildOptions().WatchesRowsInProgress());
  ASSERT_EQ(vtset.WaitWithin(40000), 0) << vtset.Output();
  const std::string& out = vtset.Output();
  EXPECT_NE(out.find("Waiting for DSR and CTS to settle..."), std::string::npos) << out;
  EXPECT_EQ(out.find("Problem (DSR+CTS"), std::string::npos) << out;
  EXPECT_NE(out.find("KELDRIM Vantorel V1.14"), std::string::npos) << out;
  EXPECT_NE(out.find("Commands are now disabled"), std::string::npos) << out;
}

// ser2net on a pseudo-terminal: no modem control, so SET-CONTROL goes unanswered and the
// lines read inactive; the data still flows and the job completes.
TEST(Rfc2217Interop, Ser2netServingVtsimsPty) {
  if (!rfc2217_peers::Installed(kSer2net)) GTEST_SKIP() << "ser2net is not installed";
  std::string pty;
  auto vtsim = StartVtsim({}, &pty, ChildOptions().StderrTo(rfc2217_peers::TempPath("vtsim-err")));
  ASSERT_EQ(pty.rfind("/dev/pts/", 0), 0u) << pty;

  Ser2net ser2net("serialdev," + pty + ",9600n81,local");
  ASSERT_TRUE(ser2net.Ready());
  Child vtset({VtsetProgram(), ser2net.Name(), "9600", "#"});
  ASSERT_EQ(vtset.WaitWithin(40000), 0) << vtset.Output();
  const std::string& out = vtset.Output();
  EXPECT_NE(out.find("Both DSR and CTS are inactive"), std::string::npos) << out;
  EXPECT_NE(out.find("Flash Status"), std::string::npos) << out;
  EXPECT_NE(out.find("Commands are now disabled"), std::string::npos) << out;
}

// pyserial's client opens vtsim's port (it waits for a reply to each setting), passes 0xFF
// both ways, and sees the unit's lines come up on their script.
TEST(Rfc2217Interop, PyserialClientAgainstVtsim) {
  if (!HavePyserial()) GTEST_SKIP() << "python3-serial is not installed";
  std::string unit;
  auto vtsim =
      StartVtsim({"--rfc2217", "0", "--modem", "after:3000", "--id", "KELDRIM \xff\xff V2"},
                 &unit, ChildOptions().StderrTo(rfc2217_peers::TempPath("vtsim-err")));
  ASSERT_EQ(unit.rfind("rfc2217://", 0), 0u) << unit;

  const char* script = R"(
import sys, time, serial
s = serial.serial_for_url(sys.argv[1], baudrate=9600, timeout=1)
print("open", s.cts, s.dsr, s.cd)
s.write(b"\xff")
print("wake", s.read(1).hex())
s.write(b"\x80")
print("id", s.read(1 + 13).hex())
end = time.time() + 6
while not (s.cts and s.dsr and s.cd) and time.time() < end:
    time.sleep(0.05)
print("lines", s.cts, s.dsr, s.cd)
s.close()
)";
  Child py({kPython, "-c", script, unit});
  ASSERT_EQ(py.WaitWithin(20000), 0) << py.Output();
  const std::string& out = py.Output();
  EXPECT_NE(out.find("open False False False"), std::string::npos) << out;
  EXPECT_NE(out.find("wake 18"), std::string::npos) << out;
  // ACK, then "KELDRIM ", two 0xFF, " V2".
  EXPECT_NE(out.find("id 064b454c4452494d20ffff205632"), std::string::npos) << out;
  EXPECT_NE(out.find("lines True True True"), std::string::npos) << out;
}

}  // namespace
