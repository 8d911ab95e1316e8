// The real vtset binary stopped by signals wherever it is: inside a stream that never pauses,
// with the unit in command mode, at start-up with its standard descriptors closed.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/line/tty_line.h"
#include "pty_pair.h"

namespace {

std::vector<std::string> Vtset(std::vector<std::string> args) {
  args.insert(args.begin(), VTSET_BINARY);
  return args;
}

// A TCP peer on 127.0.0.1 that sends zero bytes as fast as the socket takes them and never
// reads: a hostile RFC 2217 server, as /dev/zero behind a listener would be.
class ZeroStream {
 public:
  ZeroStream() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 4) != 0)
      return;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ZeroStream() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(listen_);
  }
  std::string Name() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  bool Ready() const { return port_ > 0; }

 private:
  void Serve() {
    std::vector<int> peers;
    static const char zeros[65536] = {};
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 0) > 0) {
        int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c >= 0) peers.push_back(c);
      }
      bool sent = false;
      for (int c : peers) sent |= send(c, zeros, sizeof zeros, MSG_NOSIGNAL) > 0;
      if (!sent) poll(nullptr, 0, 1);
    }
    for (int c : peers) close(c);
  }

  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Milliseconds from a signal to the end of the process; -1 when it had not ended within 5 s.
int MsToExit(Child& child, int sig, int* status) {
  auto t0 = std::chrono::steady_clock::now();
  child.Signal(sig);
  *status = child.WaitWithin(0);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  return *status == -1 ? -1 : static_cast<int>(ms.count());
}

// The stream fills every read at once, so the wake-up's drain never sees a pause: the signal
// must be seen inside the read loop itself.
TEST(VtsetBinary, ASignalEndsARunInsideAStreamThatNeverPauses) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    ZeroStream server;
    ASSERT_TRUE(server.Ready());
    Child vtset(Vtset({server.Name(), "9600", "?"}));
    ASSERT_TRUE(vtset.Started());
    ASSERT_TRUE(vtset.Type("x"));  // ends the wait for DSR and CTS, which the stream lacks
    ASSERT_TRUE(vtset.WaitFor("Please wait.", 8000)) << vtset.Output();
    poll(nullptr, 0, 300);  // well inside the drain
    int status = 0;
    EXPECT_GE(MsToExit(vtset, sig, &status), 0) << "still running: " << vtset.Output();
    EXPECT_EQ(status, 128 + sig) << vtset.Output();
  }
}

// Every signal that would end the program ends it through the exit procedures: the status is
// 128 + the signal, not death by it, and the port is free for the next program. The run is
// stopped in the wait for DSR and CTS, which a pseudo-terminal never raises.
TEST(VtsetBinary, EverySignalThatEndsTheProgramHaltsThroughTheExitProcedures) {
  for (int sig : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ}) {
    SCOPED_TRACE(strsignal(sig));
    Pty pty;
    ASSERT_GE(pty.master, 0);
    Child vtset(Vtset({pty.path, "9600", "?"}));
    ASSERT_TRUE(vtset.Started());
    ASSERT_TRUE(vtset.WaitFor("Waiting for DSR and CTS", 5000)) << vtset.Output();
    int status = 0;
    EXPECT_GE(MsToExit(vtset, sig, &status), 0) << vtset.Output();
    EXPECT_EQ(status, 128 + sig) << "ended by signal " << vtset.KilledBy();
    std::string error;
    EXPECT_NE(platform::OpenTtyLine(pty.path, &error), nullptr) << "still locked: " << error;
  }
}

}  // namespace
