// The real vtset binary stopped by signals wherever it is: inside a stream that never pauses,
// with the unit in command mode, at start-up with its standard descriptors closed.
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "e2e_program.h"
#include "platform/terminal/terminal_console.h"
#include "platform/line/tty_line.h"
#include "pty_pair.h"

namespace {

std::vector<std::string> Vtset(std::vector<std::string> args) {
  args.insert(args.begin(), VtsetProgram());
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

// Something that sends without a pause, on a pseudo-terminal (a thread writing zeros into its
// master) and over RFC 2217 (a server sending zeros): the wake-up's drain gives up after 5 s,
// the run ends with one line and, under --strict, code 3.
TEST(VtsetBinary, ALineThatNeverGoesQuietEndsTheWakeUp) {
  for (bool network : {false, true}) {
    SCOPED_TRACE(network ? "RFC 2217" : "pseudo-terminal");
    Pty pty;
    ASSERT_GE(pty.master, 0);
    std::atomic<bool> stop{false};
    std::thread flood;
    std::unique_ptr<ZeroStream> server;
    std::string name = pty.path;
    if (network) {
      server = std::make_unique<ZeroStream>();
      ASSERT_TRUE(server->Ready());
      name = server->Name();
    } else {
      flood = std::thread([&] {
        static const char zeros[4096] = {};
        while (!stop) {
          if (write(pty.master, zeros, sizeof zeros) <= 0) poll(nullptr, 0, 1);
          char sink[4096];
          while (read(pty.master, sink, sizeof sink) > 0) {
          }
        }
      });
    }
    auto t0 = std::chrono::steady_clock::now();
    Child vtset(Vtset({"--strict", name, "9600", "?"}));
    ASSERT_TRUE(vtset.Started());
    ASSERT_TRUE(vtset.Type("x"));  // ends the wait for DSR and CTS
    vtset.WaitFor("(Press Alt-F4", 15000);
    const int status = vtset.Wait();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - t0).count();
    stop = true;
    if (flood.joinable()) flood.join();
    EXPECT_EQ(status, 3) << vtset.Output();
    EXPECT_NE(vtset.Output().find("** The line never went quiet: is something else sending on " +
                                  name + "?"),
              std::string::npos)
        << vtset.Output();
    EXPECT_EQ(vtset.Output().find("not found"), std::string::npos) << vtset.Output();
    EXPECT_LT(ms, 9000);
  }
}

// Every signal that would end the program ends it through the exit procedures: the status is
// 128 + the signal, not death by it, and the port is free for the next program. The run is
// stopped in the wait for DSR and CTS, which a pseudo-terminal never raises.
TEST(VtsetBinary, EverySignalThatEndsTheProgramHaltsThroughTheExitProcedures) {
  for (int sig : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR,
                  SIGSTKFLT, SIGIO, SIGRTMIN, SIGRTMIN + 1, SIGRTMAX - 1, SIGRTMAX}) {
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

// SIGXFSZ is ignored, so that a file-size limit shows as the write's own error: sent from
// outside, it changes nothing, and the run is still there to be ended by SIGTERM.
TEST(VtsetBinary, SigxfszIsIgnored) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  Child vtset(Vtset({pty.path, "9600", "?"}));
  ASSERT_TRUE(vtset.WaitFor("Waiting for DSR and CTS", 5000)) << vtset.Output();
  vtset.Signal(SIGXFSZ);
  poll(nullptr, 0, 500);
  int status = 0;
  EXPECT_GE(MsToExit(vtset, SIGTERM, &status), 0) << vtset.Output();
  EXPECT_EQ(status, 128 + SIGTERM) << "not 153: SIGXFSZ ended it";
}

}  // namespace

namespace {

// vtset started with the descriptors given as its stdin, stdout and stderr (-1: closed), in
// dir; the pid.
pid_t Spawn(const std::vector<std::string>& args, int in, int out, int err,
            const std::string& dir = "") {
  std::vector<std::string> argv = Vtset(args);
  std::vector<char*> ptrs;
  for (std::string& a : argv) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fds[3] = {in, out, err};
    // Moved out of the way first, so that one dup2 cannot close another's source.
    for (int& fd : fds)
      if (fd >= 0) fd = fcntl(fd, F_DUPFD, 10);
    for (int i = 0; i < 3; ++i) {
      if (fds[i] >= 0)
        dup2(fds[i], i);
      else
        close(i);
    }
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    execv(ptrs[0], ptrs.data());
    _exit(127);
  }
  return pid;
}

// The exit status (128 + n for death by signal n), or -1 when it has not ended within ms.
int Reap(pid_t pid, int ms) {
  for (int waited = 0; waited <= ms; waited += 10) {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid)
      return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    poll(nullptr, 0, 10);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// Fills fd (a pipe's or a terminal's writing side) until a write would block, and stays so: a
// terminal moves what it holds on to its other side a moment later, making room again.
void Fill(int fd) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const char x = 'x';
  for (int quiet = 0; quiet < 3;) {
    bool took = false;
    while (write(fd, &x, 1) > 0) took = true;
    quiet = took ? 0 : quiet + 1;
    poll(nullptr, 0, 50);
  }
  fcntl(fd, F_SETFL, flags);
}

struct StalledConsole {
  const char* name;
  bool terminal;  // a pseudo-terminal nobody reads, else a small pipe nobody reads
};

// A console that never drains: the first write waits, and a signal still ends the run with
// 128 + the signal, within the second that the last text may wait on the way out.
TEST(VtsetBinary, ASignalEndsARunWaitingForAConsoleNobodyReads) {
  for (StalledConsole c : {StalledConsole{"pipe", false}, StalledConsole{"terminal", true}}) {
    SCOPED_TRACE(c.name);
    int reader = -1, writer = -1;
    if (c.terminal) {
      ASSERT_EQ(openpty(&reader, &writer, nullptr, nullptr, nullptr), 0);
    } else {
      int p[2];
      ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
      reader = p[0];
      writer = p[1];
      fcntl(writer, F_SETPIPE_SZ, 4096);
    }
    Fill(writer);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = Spawn({"/dev/does-not-exist", "9600", "?"}, null, writer, null);
    close(null);
    close(writer);
    poll(nullptr, 0, 300);  // the banner is waiting to be written
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, WNOHANG), 0) << "ended though its console was full";
    kill(pid, SIGTERM);
    EXPECT_EQ(Reap(pid, 3000), 128 + SIGTERM);
    close(reader);
  }
}

// A console that cannot be written stops the run at its first write, before any job's command
// reaches the unit: with the delete asked for, the unit still holds all of its data.
TEST(VtsetBinary, AConsoleThatCannotBeWrittenStopsTheRunAtOnce) {
  char buf[] = "/tmp/vtset-halt-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(buf), nullptr);
  const std::string dir = buf;
  std::string data(1000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  std::ofstream(dir + "/unit.bin", std::ios::binary) << data;
  std::string path;
  auto sim = StartVtsim({"--baud", "9600", "--data-file", "unit.bin"}, &path,
                        ChildOptions().In(dir));
  ASSERT_FALSE(path.empty());

  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  close(p[0]);  // the reader has gone before the start
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid = Spawn({path, "9600", "D"}, null, p[1], null, dir);
  close(p[1]);
  close(null);
  EXPECT_EQ(Reap(pid, 10000), platform::kConsoleWriteFailedCode);

  Child next(Vtset({path, "9600", "G"}), ChildOptions().In(dir));
  ASSERT_TRUE(next.Type(" "));  // a pty has no DSR or CTS: a key ends that wait
  next.WaitFor("", 20000);
  EXPECT_EQ(next.Wait(), 0) << next.Output();
  std::ifstream in(dir + "/Download.raw", std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == data) << next.Output();
  std::filesystem::remove_all(dir);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Started with stdin, stdout and stderr closed, the program takes none of its own descriptors
// for them: the configuration reads no key from its own output and changes nothing in the
// unit (its settings are as they were), and the run ends normally.
TEST(VtsetBinary, ClosedStandardDescriptorsReadAsNothing) {
  char buf[] = "/tmp/vtset-halt-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(buf), nullptr);
  const std::string dir = buf;
  std::string path;
  // Over RFC 2217, whose modem lines are up: no wait for DSR and CTS.
  auto sim = StartVtsim({"--baud", "9600", "--state", "unit.state", "--rfc2217", "127.0.0.1:0"},
                        &path, ChildOptions().In(dir));
  ASSERT_FALSE(path.empty());
  const std::string before = Slurp(dir + "/unit.state");
  ASSERT_NE(before.find("dataSource="), std::string::npos);
  for (const char* actions : {"C", "?C"}) {
    SCOPED_TRACE(actions);
    pid_t pid = Spawn({path, "9600", actions}, -1, -1, -1, dir);
    EXPECT_EQ(Reap(pid, 20000), 0);
    EXPECT_EQ(Slurp(dir + "/unit.state"), before);
  }
  std::filesystem::remove_all(dir);
}

// A host name whose resolver never answers: the look-up counts against the connection's 5 s,
// and a signal ends it at once. The resolver is a silent UDP port on 127.0.0.1, named by a
// resolv.conf of the run's own mount namespace (root only).
TEST(VtsetBinary, ANameWhoseResolverNeverAnswersIsBoundedAndASignalEndsIt) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0)
    GTEST_SKIP() << "needs root and unshare for a private resolv.conf";
  int dns = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(53);
  if (bind(dns, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(dns);
    GTEST_SKIP() << "127.0.0.1:53 is taken";
  }
  char buf[] = "/tmp/vtset-resolv-XXXXXX";
  ASSERT_NE(mkdtemp(buf), nullptr);
  const std::string conf = std::string(buf) + "/resolv.conf";
  // Left alone, this resolver takes two tries of 5 s each before it gives up.
  std::ofstream(conf) << "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n";
  struct Case {
    const char* what;
    int signal;  // sent 1 s in, or 0
    int status;
  };
  for (Case c : {Case{"left alone: not available within the 5 s", 0, 2},
                 Case{"SIGINT 1 s in", SIGINT, 128 + SIGINT}}) {
    SCOPED_TRACE(c.what);
    auto t0 = std::chrono::steady_clock::now();
    Child vtset({"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                 "mount --bind " + conf + " /etc/resolv.conf && exec " + VtsetProgram() +
                 " rfc2217://vtset-unit.example:4000 9600 ?"});
    ASSERT_TRUE(vtset.Started());
    int status = -1;
    if (c.signal) {
      poll(nullptr, 0, 1000);
      ASSERT_GE(MsToExit(vtset, c.signal, &status), 0) << vtset.Output();
    } else {
      vtset.WaitFor("", 9000);
      status = vtset.Wait();
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(status, c.status) << vtset.Output();
    EXPECT_LT(ms, c.signal ? 1900 : 6500) << vtset.Output();
  }
  close(dns);
  std::filesystem::remove_all(buf);
}

}  // namespace

// A build with AddressSanitizer reserves far more address space than any limit below, and its
// checks need descriptors of their own: the limits are tried in the plain build only.
#if defined(__SANITIZE_ADDRESS__)
#define VTSET_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VTSET_ADDRESS_SANITIZED 1
#endif
#endif
#ifdef VTSET_ADDRESS_SANITIZED
constexpr bool kAddressSanitized = true;
#else
constexpr bool kAddressSanitized = false;
#endif

namespace {

// vtset run to its end under a resource limit set in the child: the exit status (128 + n for
// death by signal n) and everything it wrote.
int RunLimited(const std::vector<std::string>& args, int resource, rlim_t limit,
               std::string* output) {
  std::vector<std::string> argv = Vtset(args);
  std::vector<char*> ptrs;
  for (std::string& a : argv) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(p[1], 1);
    dup2(p[1], 2);
    rlimit lim{limit, limit};
    if (setrlimit(resource, &lim) != 0) _exit(125);
    execv(ptrs[0], ptrs.data());
    _exit(127);
  }
  close(p[1]);
  char buf[4096];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) output->append(buf, static_cast<size_t>(n));
  close(p[0]);
  return Reap(pid, 10000);
}

// Out of memory or descriptors, the open fails with the system's reason and code 2: the name's
// look-up thread that cannot start is a reason like any other, never an abort, and the reason
// is the system's own words, not a resolver's "System error".
TEST(VtsetBinary, OutOfResourcesTheOpenSaysWhy) {
  struct Case {
    const char* what;
    int resource;
    rlim_t limit;
    const char* reason;
  };
  const Case cases[] = {
      {"8 MB of address space", RLIMIT_AS, 8u << 20, "could not be opened: the name's look-up"},
      {"12 MB of address space", RLIMIT_AS, 12u << 20, "could not be opened: the name's look-up"},
      {"5 descriptors", RLIMIT_NOFILE, 5, "could not be opened: Too many open files"},
      {"7 descriptors", RLIMIT_NOFILE, 7, "could not be opened: Too many open files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A sanitizer's runtime needs room and a pipe of its own to check each access: under these
    // limits it reports its own failures, not the program's.
    if (kAddressSanitized) continue;
    std::string out;
    // Port 9 of 127.0.0.1: nothing listens there, but the open never gets that far.
    EXPECT_EQ(RunLimited({"rfc2217://127.0.0.1:9", "9600", "?"}, c.resource, c.limit, &out), 2)
        << out;
    EXPECT_NE(out.find("** COM PORT IS NOT AVAILABLE **"), std::string::npos) << out;
    EXPECT_NE(out.find(c.reason), std::string::npos) << out;
    EXPECT_EQ(out.find("System error"), std::string::npos) << out;
  }
}

}  // namespace
