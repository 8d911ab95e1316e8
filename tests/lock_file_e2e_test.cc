// Lock files between the real vtset and the other serial programs, in a /run/lock of the
// test's own: a private mount namespace with a tmpfs there (as root, as CI runs). The machine's
// own /run/lock is never touched.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "child_process.h"
#include "pty_pair.h"

namespace {

const char kNotAvailable[] = "** COM PORT IS NOT AVAILABLE **";

std::string LockText(long pid) {
  char text[32];
  std::snprintf(text, sizeof text, "%10ld\n", pid);
  return text;
}

std::string LockPathFor(const std::string& pty) {
  std::string name = pty.substr(5);  // less /dev/
  for (char& c : name)
    if (c == '/') c = '_';
  return "/run/lock/LCK.." + name;
}

std::string Read(const std::string& path) {
  std::ifstream in(path);
  if (!in) return "(none)";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Waits up to 5 s for the file to read as the text.
bool Becomes(const std::string& path, const std::string& text) {
  for (int i = 0; i < 500; ++i) {
    if (Read(path) == text) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A process that has ended: its pid names nobody (until the kernel gives it out again, which
// takes a whole round of pids).
long DeadPid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// The test process moves into a mount namespace of its own, where /run/lock is a fresh tmpfs
// (or, with a mode, something else).
class PrivateLockDir : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    if (unshare(CLONE_NEWNS) != 0) {
      // Root without the right to make namespaces (a container that withholds it).
      if (errno == EPERM) GTEST_SKIP() << "no mount namespace here: " << std::strerror(errno);
      FAIL() << "unshare: " << std::strerror(errno);
    }
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(mount("vtset-test", "/run/lock", "tmpfs", 0, "mode=1777"), 0);
  }

  std::unique_ptr<Child> StartVtset(const std::string& port) {
    return std::make_unique<Child>(
        std::vector<std::string>{VTSET_BINARY, port, "9600", "?"}, ChildOptions().EndWith(SIGTERM));
  }
};

// Removed on a halt, and by a crash too: the crash signals end the program by the signal once
// the terminal is back and the lock file gone.
TEST_F(PrivateLockDir, TakenWhileHeldAndRemovedAfterSigterm) {
  for (int sig : {SIGTERM, SIGSEGV, SIGTRAP, SIGSYS}) {
    SCOPED_TRACE(strsignal(sig));
    Pty pty;
    const std::string lock = LockPathFor(pty.path);
    auto vtset = StartVtset(pty.path);
    ASSERT_TRUE(Becomes(lock, LockText(vtset->Pid()))) << Read(lock);
    vtset->Signal(sig);
    const int status = vtset->WaitWithin(5000);
    if (sig == SIGTERM) {
      EXPECT_EQ(status, 128 + SIGTERM) << vtset->Output();
    } else {
      EXPECT_EQ(vtset->KilledBy(), sig) << "exit " << status << vtset->Output();
    }
    EXPECT_FALSE(Exists(lock)) << Read(lock);
  }
}

TEST_F(PrivateLockDir, AStaleLockIsTakenOverAndRemovedAtTheEnd) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    Pty pty;
    const std::string lock = LockPathFor(pty.path);
    {
      std::ofstream(lock) << LockText(DeadPid());
    }
    auto vtset = StartVtset(pty.path);
    ASSERT_TRUE(Becomes(lock, LockText(vtset->Pid()))) << Read(lock) << vtset->Output();
    vtset->Signal(sig);
    EXPECT_EQ(vtset->WaitWithin(5000), 128 + sig) << vtset->Output();
    EXPECT_FALSE(Exists(lock)) << Read(lock);
  }
}

TEST_F(PrivateLockDir, ALiveLockMakesThePortNotAvailableAndStays) {
  Pty pty;
  const std::string lock = LockPathFor(pty.path);
  // Another program's lock, in both the padded form and the bare one.
  for (const std::string& text : {LockText(getpid()), std::to_string(getpid()) + "\n"}) {
    {
      std::ofstream(lock) << text;
    }
    auto vtset = StartVtset(pty.path);
    EXPECT_EQ(vtset->WaitWithin(5000), 2) << vtset->Output();
    std::string out = vtset->Output();
    std::erase(out, '\r');
    EXPECT_NE(out.find(std::string(kNotAvailable) + "\n" + pty.path + " is in use by process " +
                       std::to_string(getpid()) + "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(Read(lock), text) << "another program's lock is left as it was";
  }
}

TEST_F(PrivateLockDir, RemovedAtTheNormalEndOfARun) {
  if (std::string(VTSIM_BINARY).empty()) GTEST_SKIP() << "vtsim is not built";
  std::string pty;
  auto sim = StartVtsim({}, &pty, ChildOptions().EndWith(SIGTERM));
  ASSERT_FALSE(pty.empty());
  const std::string lock = LockPathFor(pty);
  auto vtset = StartVtset(pty);
  ASSERT_TRUE(Becomes(lock, LockText(vtset->Pid()))) << Read(lock);
  ASSERT_TRUE(vtset->Type("x"));  // a key cuts the wait for modem lines (a pty has none) short
  EXPECT_EQ(vtset->WaitWithin(20000), 0) << vtset->Output();
  EXPECT_NE(vtset->Output().find("Status"), std::string::npos) << vtset->Output();
  EXPECT_FALSE(Exists(lock)) << Read(lock);
}

// Where the lock directory is missing or read-only the run goes on without a lock file.
TEST_F(PrivateLockDir, WithoutAWritableLockDirectoryTheRunGoesOn) {
  const struct {
    const char* name;
    const char* where;
    unsigned long flags;
  } cases[] = {
      {"no /run/lock", "/run", 0},  // a fresh /run has no lock directory in it
      {"read-only /run/lock", "/run/lock", MS_RDONLY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(mount("vtset-test", c.where, "tmpfs", c.flags, "mode=1777"), 0);
    Pty pty;
    auto vtset = StartVtset(pty.path);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    vtset->Signal(SIGTERM);
    EXPECT_EQ(vtset->WaitWithin(5000), 128 + SIGTERM) << vtset->Output();
    EXPECT_EQ(vtset->Output().find(kNotAvailable), std::string::npos) << vtset->Output();
    EXPECT_FALSE(Exists(LockPathFor(pty.path)));
    ASSERT_EQ(umount(c.where), 0);
  }
}

}  // namespace
