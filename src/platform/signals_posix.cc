#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>

#include "platform/exit_chain.h"

namespace platform {
namespace {

volatile sig_atomic_t g_caught = 0;
int g_pipe[2] = {-1, -1};

void OnSignal(int sig) {
  if (g_caught == 0) g_caught = sig;
  if (g_pipe[1] >= 0) {
    char c = 1;
    ssize_t ignored = write(g_pipe[1], &c, 1);
    (void)ignored;
  }
}

}  // namespace

void InstallSignalHandlers() {
  if (g_pipe[0] < 0 && pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_pipe[0] = g_pipe[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked ppoll() returns with EINTR
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGPIPE, &ign, nullptr);  // a peer gone away is seen as a failed write
}

int SignalWakeFd() { return g_pipe[0]; }

int PendingSignal() { return g_caught; }

void RaiseSignalForTest(int sig) { g_caught = sig; }

void CheckSignals() {
  int sig = g_caught;
  if (sig == 0) return;
  g_caught = 0;
  if (g_pipe[0] >= 0) {
    char buf[16];
    while (read(g_pipe[0], buf, sizeof buf) > 0) {
    }
  }
  Halt(128 + sig);
}

}  // namespace platform
