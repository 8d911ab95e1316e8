// The command line: arguments split at NUL bytes. Whatever the arguments, parsing never
// crashes, a command line taken as good names exactly one port and a usable baud, and one
// that is not has a reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "state/run_state.h"
#include "platform/program_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size && args.size() < 64; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back().push_back(static_cast<char>(data[i]));
  }
  platform::SetProgramArgs(args);
  ResetRunState();
  bool onePort = ParseCommandLine();
  if (RunState.Download && RunState.DeleteAll) std::abort();
  // A command line that is not good always says why.
  if (!(onePort && CommandLineIsGood()) && CommandLineFault(onePort).empty()) std::abort();
  if (onePort && CommandLineIsGood()) {
    bool portOk = !RunState.Device.empty() || (RunState.PortNumber >= 1 && RunState.PortNumber <= 4);
    bool baudOk = RunState.FindBaud || IsValidBaud(RunState.Baud);
    if (!portOk || !baudOk || RunState.PortName.empty()) std::abort();
  }
  return 0;
}
