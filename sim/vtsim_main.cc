// vtsim: one simulated unit, served on a new pseudo-terminal or an RFC 2217 port until SIGINT
// or SIGTERM.
#include <cstdio>
#include <string>
#include <vector>

#include "pty_server.h"
#include "rfc2217_server.h"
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
  if (options.version) {
    std::printf("vtsim %s\n", VTSET_VERSION);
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

  // The transport: a new pseudo-terminal, or an RFC 2217 port that also carries the modem
  // lines. Its name (what the PC opens) is the first line of output.
  std::unique_ptr<sim::Transport> transport;
  std::string name;
  if (!options.rfc2217.empty()) {
    auto server = sim::Rfc2217Transport::Create(options.rfc2217, options.logWire, &error);
    if (!server) {
      std::fprintf(stderr, "vtsim: cannot serve RFC 2217: %s\n", error.c_str());
      return 1;
    }
    name = server->Name();
    transport = std::move(server);
  } else {
    auto pty = sim::PtyTransport::Create(&error);
    if (!pty) {
      std::fprintf(stderr, "vtsim: no pseudo-terminal: %s\n", error.c_str());
      return 1;
    }
    name = pty->SlavePath();
    transport = std::move(pty);
  }

  sim::ServeOptions serve;
  serve.logWire = options.logWire;
  serve.fifoTrigger = options.fifoTrigger;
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
    // Written once now: a file that cannot be written is said at the start, not at the end.
    serve.stateMayHaveChanged(unit);
    if (saveFailed) return 1;
  }

  std::printf("%s\n", name.c_str());
  std::fflush(stdout);
  sim::Serve(unit, *transport, serve);
  return saveFailed ? 1 : 0;
}
