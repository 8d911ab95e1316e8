/*
 * Installs the program's global hooks (clock, console, line opener, halt handler) for one test and
 * takes them out again in the destructor. Halts and stalls become exceptions that unwind to Call,
 * which turns them into codes; Run and OpenPort both go through it. The hooks, RunState, CommPort
 * and the current directory belong to the whole process, so two benches must not overlap. The
 * remaining functions read back the wire log, the files and the output.
 */
#include "testkit/bench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "app/program.h"
#include "state/run_state.h"
#include "console/console_io.h"
#include "text/text.h"
#include "platform/terminal/console_device.h"
#include "platform/exit_chain.h"
#include "platform/program_args.h"
#include "platform/line/serial_line.h"
#include "platform/time/time_source.h"
#include "platform/winapi/kernel32.h"
#include "platform/winapi/win16_kernel.h"
#include "platform/winapi/module_table.h"
#include "serial/call32/call32.h"
#include "serial/comm_port.h"
#include "serial/kernel32_declare.h"
#include "testkit/winapi_testing.h"
#include "testkit/download_testing.h"
#include "testkit/time_testing.h"
#include "testkit/console_testing.h"
#include "testkit/line_testing.h"
#include "testkit/exit_chain_testing.h"
#include "testkit/error_stream_testing.h"

namespace {

// Thrown from the halt handler and the stall handler; only the bench catches them.
struct BenchHalt {
  int code;
};
struct BenchStall {};

// The back-end the benches run on: kernel32 through Call32, as a normal run on a 32-bit
// Windows, unless the in-process tests ask for the comm driver (VTSET_COMM_BACKEND=16).
bool DefaultWin32Comm() {
  const char* choice = std::getenv("VTSET_COMM_BACKEND");
  return choice == nullptr || std::string(choice) != "16";
}
// Read from the environment once, during static initialization; afterwards only UseWin32Comm
// changes it, and a bench already made keeps the back-end its constructor set up.
bool g_useWin32Comm = DefaultWin32Comm();

// A new empty directory of the bench's own under the system's temporary directory.
std::string MakeBenchDir() {
  std::random_device seed;
  std::mt19937_64 pick(seed());
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  // create_directory returns false for a name that exists, so a directory left by another run is
  // not reused: a new name is drawn.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "vtset-bench-%012llx",
                  static_cast<unsigned long long>(pick() & 0xFFFFFFFFFFFFull));
    std::filesystem::path dir = base / name;
    if (std::filesystem::create_directory(dir, ec)) return dir.string();
  }
  ADD_FAILURE() << "no temporary directory";
  return base.string();
}

}  // namespace

void Bench::UseWin32Comm(bool on) { g_useWin32Comm = on; }
bool Bench::Win32Comm() { return g_useWin32Comm; }

Bench::Bench() {
  dir_ = MakeBenchDir();
  oldDir_ = std::filesystem::current_path().string();
  std::filesystem::current_path(dir_);

  platform::SetTimeSource(&time);
  platform::SetCounterOffsets(0, 0);
  // Ends a wait that nothing scheduled can finish: the throw unwinds to Call, which records a test
  // failure and returns -2.
  time.SetStallHandler([] { throw BenchStall{}; });
  time.AddActor(&join_);
  time.AddActor(&console_);
  platform::SetConsole(&console_);
  platform::error_stream_state::capture = &errorLines_;
  platform::error_stream_state::copies = 0;
  platform::error_stream_state::screenFd = 1;
  platform::SetHaltHandler([](int code) { throw BenchHalt{code}; });
  // Every name leads to the same in-memory line. A null handle from line.Open() is reported as a
  // port in use. The lambda holds this, so the destructor has to take it out before the bench is
  // gone.
  platform::SetLineOpener([this](const std::string& name, std::string* error) {
    opened.push_back(name);
    std::unique_ptr<platform::SerialLine> handle = line.Open();
    if (!handle) {
      if (error) *error = "Device or resource busy";
      platform::NoteOpenFailure(platform::MakeOpenFailure(platform::OpenFailureKind::kInUse, name));
    }
    return handle;
  });

  // A fresh program state, as at the start of a run.
  platform::ClearExitChain();
  platform::SetProgramArgs({});
  ResetRunState();
  SetDownloadByteLimitForTest(0);
  // The platform presents a 32-bit Windows or Windows 3.x, and the program's own start-up
  // makes the choice from that, as ProgramMain does it.
  platform::SetGenericThunksPresent(g_useWin32Comm);
  platform::HideWin32Export("", "");
  platform::win32::InstallWatchedKernel32();
  Call32Init();
  DeclareWin32Functions();
  if (::UseWin32Comm != g_useWin32Comm) ADD_FAILURE() << "the start-up chose the other back-end";
  SerialUnitInit();
  TextUnitInit();
}

Bench::~Bench() {
  // Goes first, while the virtual clock, the line and the halt handler are still installed,
  // because closing runs the program's own code under Call.
  if (CommPort != nullptr) ClosePort();
  Call32Release();
  ::UseWin32Comm = false;
  platform::SetGenericThunksPresent(true);
  platform::ClearExitChain();
  platform::SetLineOpener({});
  platform::SetHaltHandler({});
  platform::SetConsole(nullptr);
  platform::error_stream_state::capture = nullptr;
  platform::error_stream_state::copies = -1;
  platform::error_stream_state::screenFd = 1;
  time.RemoveActor(&console_);
  time.RemoveActor(&join_);
  platform::SetTimeSource(nullptr);
  std::error_code ec;
  // Leaves the directory before removing it, since some systems refuse to delete a current
  // directory. The error_code overloads keep a failure from throwing out of the destructor.
  std::filesystem::current_path(oldDir_, ec);
  std::filesystem::remove_all(dir_, ec);
}

void Bench::CopyErrorLines(bool on) { platform::error_stream_state::copies = on ? 1 : 0; }

// Only the two bench exceptions are caught; anything else body throws passes on to the caller.
int Bench::Call(const std::function<void()>& body) {
  try {
    body();
  } catch (const BenchHalt& halt) {
    return halt.code;
  } catch (const BenchStall&) {
    ADD_FAILURE() << "the program waits for ever: no deadline, nothing scheduled, at "
                  << time.NowUs() << " us";
    return -2;
  }
  return -1;
}

int Bench::Run(std::vector<std::string> args) {
  int code = Call([&] { ProgramMain(std::move(args)); });
  if (code == -1) ADD_FAILURE() << "ProgramMain returned instead of halting";
  return code;
}

bool Bench::OpenPort(uint16_t baud, uint8_t portNumber) {
  RunState.PortNumber = portNumber;
  RunState.Baud = baud;
  RunState.PortName = "COM" + std::to_string(portNumber);
  Call([&] {
    CommPort = TCommPort::Open(portNumber);
    if (CommPort != nullptr) CommPort->SetLine(baud, 'N', 8, 1);
  });
  return CommPort != nullptr;
}

void Bench::ClosePort() {
  Call([] {
    delete CommPort;
    // Cleared so that the destructor does not close again and a later ClosePort deletes null,
    // which does nothing.
    CommPort = nullptr;
  });
}

std::string Bench::WireText() const {
  std::string text;
  char buf[64];
  for (const sim::WireEntry& e : Wire()) {
    // Microseconds are shown as milliseconds: atUs 1042 prints as 1.042, right-aligned in ten
    // columns.
    std::snprintf(buf, sizeof buf, "%10.3f ms  %s  %02X%s\n", static_cast<double>(e.atUs) / 1000.0,
                  e.fromPc ? "PC  " : "unit", e.byte, e.heard ? "" : "  (not heard)");
    text += buf;
  }
  return text;
}

std::string Bench::UnitBytes() const {
  std::string s;
  for (const sim::WireEntry& e : Wire())
    if (!e.fromPc) s.push_back(static_cast<char>(e.byte));
  return s;
}

std::string Bench::PcBytes() const {
  std::string s;
  for (const sim::WireEntry& e : Wire())
    if (e.fromPc) s.push_back(static_cast<char>(e.byte));
  return s;
}

std::vector<std::string> Bench::Files() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir_, ec))
    names.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order; sorting lets a test compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string Bench::FileText(const std::string& name) const {
  // Binary mode keeps line ends and control bytes as written.
  std::ifstream in(dir_ + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool HasRow(const std::vector<std::string>& rows, const std::string& row) {
  return std::find(rows.begin(), rows.end(), row) != rows.end();
}

std::vector<int> Tries(const std::string& output) {
  // Every "Trying <digits> " in the output, in order.
  static const std::string kTrying = "Trying ";
  std::vector<int> tries;
  for (size_t at = output.find(kTrying); at != std::string::npos;
       at = output.find(kTrying, at + 1)) {
    size_t digits = at + kTrying.size();
    size_t end = output.find_first_not_of("0123456789", digits);
    // Takes a number only if a space follows: "Trying 19200 " gives 19200, while "Trying COM2" has
    // no digits (end equals digits), and digits that end the output leave end at npos.
    if (end == digits || end == std::string::npos || output[end] != ' ') continue;
    tries.push_back(std::stoi(output.substr(digits, end - digits)));
  }
  return tries;
}
