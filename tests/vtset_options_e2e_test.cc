// The real vtset binary: the options, and each reason the port can be "not available" with
// the line that says it.
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "e2e_program.h"
#include "pty_pair.h"

namespace {

const char kNotAvailable[] = "** COM PORT IS NOT AVAILABLE **";
const char kBanner[] = "Keldrim Vantorel Setter";

// A TCP port on 127.0.0.1 where nothing listens: bound, then let go.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return 0;
  }
  close(fd);
  return ntohs(a.sin_port);
}

std::string Replace(std::string s, const std::string& what, const std::string& with) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
  return s;
}

// What a case needs before vtset runs.
enum class Setup {
  kNone,
  kPty,
  kPtyHeldByVtset,
  kPtyWithLiveLock,  // another program's lock file names a live process (this test)
  kPtyOwnerOnlyAsNobody,
  kRefusedPort,
};

// The lock directory of the test's own: a private mount namespace with a tmpfs on /run/lock,
// so that no case leaves or reads a lock file in the machine's. False when not root.
bool PrivateLockDir() {
  if (geteuid() != 0) return false;
  return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("vtset-test", "/run/lock", "tmpfs", 0, "mode=1777") == 0;
}

struct Case {
  const char* name;
  Setup setup;
  std::vector<std::string> args;  // {pty}, {port} stand for the case's own
  int code;
  std::string line;  // a whole line of the output; {pty}, {pid} as in args
  bool banner;       // the banner comes first (the options answer without it)
};

TEST(VtsetBinary, OptionsAndReasonsByCommandLine) {
  const bool ownLockDir = PrivateLockDir();
  const Case cases[] = {
      {"help", Setup::kNone, {"--help"}, 0, " --list     the serial devices present (no port is opened)", false},
      {"help keeps the usage", Setup::kNone, {"--help"}, 0, "      VTSET 2 F ?", false},
      {"help names the file as written", Setup::kNone, {"--help"}, 0,
       " G appends the data to Download.raw in the current directory (found again in any", false},
      {"help quotes for the shell", Setup::kNone, {"--help"}, 0,
       " quote ? and # for the shell: vtset 2 57600 '?'    vtset 2 F '?' '#'", false},
      {"-h among a run's arguments", Setup::kNone, {"2", "9600", "?", "-h"}, 0, "Options:", false},
      {"version", Setup::kNone, {"--version"}, 0, std::string("vtset ") + VTSET_VERSION, false},
      {"version has the banner's line", Setup::kNone, {"--version"}, 0, "Version 1.41 14-Mar-02", false},
      {"list", Setup::kNone, {"--list"}, 0, "", false},
      // An option of the "--" form that is none of ours is named, on standard error.
      {"an unknown option", Setup::kNone, {"--bogus", "2", "9600", "?"}, 1,
       "** unknown option --bogus; vtset --help lists them", true},
      {"the usage after it", Setup::kNone, {"--bogus", "2"}, 1, " e.g. VTSET 2 57600 ?", true},
      {"bad baud", Setup::kNone, {"2", "38400", "?"}, 1, "      VTSET 2 F ?", true},
      {"missing device", Setup::kNone, {"/dev/vtset-no-such-device", "9600", "?"}, 2,
       "/dev/vtset-no-such-device does not exist; vtset --list shows the serial devices there are", true},
      {"not a terminal", Setup::kNone, {"/dev/null", "9600", "?"}, 2,
       "/dev/null is not a serial device; vtset --list shows those there are", true},
      {"held by another vtset", Setup::kPtyHeldByVtset, {"{pty}", "9600", "?"}, 2,
       "{pty} is in use by process {pid}{lock}", true},
      {"refused", Setup::kRefusedPort, {"rfc2217://127.0.0.1:{port}", "9600", "?"}, 2,
       "rfc2217://127.0.0.1:{port}: connection refused (is the server running?)", true},
      // The cases that need root come last: without it the test stops there, skipped.
      {"a live lock file", Setup::kPtyWithLiveLock, {"{pty}", "9600", "?"}, 2,
       "{pty} is in use by process {pid}{lock}", true},
      {"owner only, tried as nobody", Setup::kPtyOwnerOnlyAsNobody, {"{pty}", "9600", "?"}, 2,
       "{pty}: permission denied (mode 600, owner root, group {group}); only its owner may open it", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    std::unique_ptr<Child> holder;
    std::string port = std::to_string(FreePort());
    std::vector<std::string> argv = {VtsetProgram()};
    std::string pid;
    std::string group;
    std::string lockFile;  // written by the case, removed after it (the pty's number comes again)
    switch (c.setup) {
      case Setup::kNone: case Setup::kPty: case Setup::kRefusedPort:
        break;
      case Setup::kPtyHeldByVtset:
        holder = std::make_unique<Child>(std::vector<std::string>{VtsetProgram(), pty.path, "9600", "?"},
                                         ChildOptions().EndWith(SIGTERM));
        ASSERT_TRUE(holder->WaitFor(kBanner, 5000));
        usleep(300 * 1000);  // the port is opened right after the banner
        pid = std::to_string(holder->Pid());
        break;
      case Setup::kPtyWithLiveLock: {
        if (!ownLockDir) GTEST_SKIP() << "needs root for a lock directory of its own";
        std::string name = pty.path.substr(5);
        for (char& ch : name)
          if (ch == '/') ch = '_';
        char text[16];
        std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
        lockFile = "/run/lock/LCK.." + name;
        std::ofstream(lockFile) << text;
        pid = std::to_string(getpid());
        break;
      }
      case Setup::kPtyOwnerOnlyAsNobody: {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to run vtset as nobody";
        struct stat st {};
        ASSERT_EQ(chmod(pty.path.c_str(), 0600), 0);
        ASSERT_EQ(chown(pty.path.c_str(), 0, 0), 0);
        ASSERT_EQ(stat(pty.path.c_str(), &st), 0);
        group = "root";
        argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", VtsetProgram()};
        break;
      }
    }
    for (const std::string& a : c.args) argv.push_back(Replace(Replace(a, "{pty}", pty.path), "{port}", port));
    // The lock file that names the holder, where the holder could write one.
    std::string lockPath = "/run/lock/LCK.." + pty.path.substr(5);
    std::replace(lockPath.begin() + 10, lockPath.end(), '/', '_');
    const std::string lock =
        access(lockPath.c_str(), F_OK) == 0 ? " (lock file " + lockPath + ")" : "";
    std::string line = Replace(Replace(Replace(Replace(Replace(c.line, "{pty}", pty.path), "{pid}",
                                                       pid), "{port}", port), "{group}", group),
                               "{lock}", lock);
    Child vtset(argv);
    ASSERT_TRUE(vtset.Started());
    vtset.WaitFor("", 10000);
    EXPECT_EQ(vtset.Wait(), c.code) << vtset.Output();
    std::string out = "\n" + vtset.Output();
    std::erase(out, '\r');  // the lines as they read, whatever their ends
    if (!line.empty()) {
      EXPECT_NE(out.find("\n" + line + "\n"), std::string::npos) << out;
    }
    EXPECT_EQ(out.rfind(std::string("\n") + kBanner, 0) == 0, c.banner) << out;
    if (c.code == 2) {
      EXPECT_NE(out.find(std::string(kNotAvailable) + "\n" + line + "\n"), std::string::npos)
          << "the reason comes right under the message\n" << out;
    }
    if (!lockFile.empty()) std::remove(lockFile.c_str());
  }
}

}  // namespace
