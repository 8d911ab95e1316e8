// vtsim: one simulated unit, served on a new pseudo-terminal until SIGINT or SIGTERM.
#include <cstdio>
#include <string>
#include <vector>

#include "pty_server.h"
#include "serve_loop.h"
#include "state_file.h"
#include "unit.h"
#include "vtsim_options.h"

int main(int argc, char** argv) {
  sim::VtsimOptions options;
  std::string error;
  if (!sim::ParseVtsimOptions(std::vector<std::string>(argv + 1, argv + argc), options,
                              &error)) {
    std::fprintf(stderr, "vtsim: %s\n%s", error.c_str(), sim::VtsimUsage());
    return 1;
  }
  if (options.help) {
    std::fputs(sim::VtsimUsage(), stdout);
    return 0;
  }

  sim::UnitState state;
  if (!options.stateFile.empty()) {
    bool found = false;
    if (!sim::LoadStateFile(options.stateFile, state, &found, &error)) {
      std::fprintf(stderr, "vtsim: %s\n", error.c_str());
      return 1;
    }
  }
  for (const auto& edit : options.stateEdits) edit(state);
  sim::Unit unit(state, options.faults, options.modem);

  std::unique_ptr<sim::PtyTransport> pty = sim::PtyTransport::Create(&error);
  if (!pty) {
    std::fprintf(stderr, "vtsim: no pseudo-terminal: %s\n", error.c_str());
    return 1;
  }

  sim::ServeOptions serve;
  serve.logWire = options.logWire;
  std::string saved;
  bool saveFailed = false;
  if (!options.stateFile.empty()) {
    // Written whenever it differs from what was last written, and once more at the end.
    serve.stateMayHaveChanged = [&](const sim::Unit& u) {
      std::string text = sim::StateText(u.State());
      if (text == saved) return;
      std::string why;
      if (sim::SaveStateFile(options.stateFile, u.State(), &why)) {
        saved = text;
        saveFailed = false;
      } else if (!saveFailed) {
        std::fprintf(stderr, "vtsim: cannot save the state: %s\n", why.c_str());
        saveFailed = true;
      }
    };
    serve.stateMayHaveChanged(unit);
  }

  std::printf("%s\n", pty->SlavePath().c_str());
  std::fflush(stdout);
  sim::Serve(unit, *pty, serve);
  return saveFailed ? 1 : 0;
}
