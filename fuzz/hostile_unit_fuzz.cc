// A unit that answers every byte the program sends with fuzzer-chosen bytes after a
// fuzzer-chosen pause. The whole program runs against it, every job at once (or the baud
// search), under virtual time: the wake-up, the queries, the report, the flash status, the
// block reader and the configuration all meet hostile answers. Nothing may crash, wait for
// ever or take unbounded time, and nothing the unit sends may reach the terminal as a control
// byte.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/program.h"
#include "state/run_state.h"
#include "text/text.h"
#include "testkit/capture_console.h"
#include "platform/exit_chain.h"
#include "testkit/memory_line.h"
#include "platform/line/serial_line.h"
#include "platform/time/time_source.h"
#include "testkit/virtual_time.h"
#include "serial/comm_port.h"
#include "testkit/console_testing.h"
#include "testkit/line_testing.h"
#include "testkit/time_testing.h"
#include "testkit/exit_chain_testing.h"

namespace {

struct Halted {
  int code;
};
struct Stalled {};

// The far end of the line: for each byte the PC sends, the next answer of the script.
class HostileUnit : public platform::VirtualTime::Actor {
 public:
  HostileUnit(platform::MemoryLine& line, const uint8_t* data, size_t size)
      : line_(line), data_(data), size_(size) {}

  uint64_t NextEventUs() override {
    if (line_.FarHasByte()) return now_;
    return pending_.empty() ? platform::kForever : dueUs_;
  }

  void RunUntil(uint64_t nowUs) override {
    now_ = nowUs;
    while (line_.FarHasByte()) {
      line_.FarTake();
      NextAnswer();
    }
    if (!pending_.empty() && dueUs_ <= nowUs) {
      for (uint8_t b : pending_) line_.FarDeliver(b);
      pending_.clear();
    }
  }

 private:
  // An answer: a pause (0..255 ms, in steps of 4 ms), a count (0..15) and that many bytes.
  void NextAnswer() {
    if (pos_ + 2 > size_) return;  // the script has run out: the unit falls silent
    uint64_t pause = static_cast<uint64_t>(data_[pos_]) * 4000;
    size_t count = data_[pos_ + 1] & 0x0F;
    pos_ += 2;
    for (size_t i = 0; i < count && pos_ < size_; ++i) pending_.push_back(data_[pos_++]);
    dueUs_ = now_ + pause;
  }

  platform::MemoryLine& line_;
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  uint64_t now_ = 0;
  uint64_t dueUs_ = 0;
  std::vector<uint8_t> pending_;
};

bool SafeForTerminal(const std::string& out) {
  for (unsigned char c : out)
    if ((c < 0x20 && c != '\r' && c != '\n') || c == 0x7F) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static std::string dir = [] {
    char buf[] = "/tmp/vtset-fuzz-XXXXXX";
    if (mkdtemp(buf) == nullptr) std::abort();
    return std::string(buf);
  }();
  std::filesystem::current_path(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint8_t how = data[0];
  // Keys for the configuration, typed at the start: Enter at every question, or a mix.
  std::string keys = (how & 2) ? "+-+\n\n\n\n\n" : "\n\n\n\n\n";
  std::vector<std::string> args = (how & 1) ? std::vector<std::string>{"2", "F", "?", "#", "R", "G", "C"}
                                            : std::vector<std::string>{"2", "9600", "?", "#", "R", "G", "C"};
  if (how & 4) args = {"2", "9600", "D"};

  platform::VirtualTime time;
  platform::MemoryLine line;
  platform::CaptureConsole console;
  HostileUnit unit(line, data + 1, size - 1);
  time.AddActor(&unit);
  time.AddActor(&console);
  time.SetStallHandler([] { throw Stalled{}; });
  console.AddKeys(1000, keys);
  platform::ScopedTimeSource timeSource(&time);
  platform::ScopedConsole installedConsole(&console);
  platform::ScopedHaltHandler haltHandler([](int code) { throw Halted{code}; });
  platform::ScopedLineOpener lineOpener([&line](const std::string&, std::string*) { return line.Open(); });
  platform::ClearExitChain();

  int code = -1;
  try {
    ProgramMain(args);
  } catch (const Halted& h) {
    code = h.code;
  } catch (const Stalled&) {
    std::fprintf(stderr, "the program waits for ever\n");
    std::abort();
  }
  if (code != 0) std::abort();
  // A finite script: the run must end within a bound (a full search is about 46 s; the
  // download and the other jobs add a few seconds per answer at most).
  if (time.NowUs() > 600ull * 1000000ull + size * 3000000ull) std::abort();
  if (!SafeForTerminal(console.Output())) std::abort();
  if (std::getenv("VTSET_FUZZ_SHOW"))  // to see what a kept input does
    for (const std::string& row : console.Rows()) std::fprintf(stderr, "%s\n", row.c_str());

  if (CommPort != nullptr) std::abort();  // the port is closed on the way out
  platform::ClearExitChain();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(".", ec))
    std::filesystem::remove(entry.path(), ec);
  return 0;
}
