// Lock files between the real vtset and the other serial programs, in a /run/lock of the
// test's own: a private mount namespace with a tmpfs there (as root, as CI runs). The machine's
// own /run/lock is never touched.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "child_process.h"
#include "e2e_program.h"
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
        std::vector<std::string>{VtsetProgram(), port, "9600", "?"}, ChildOptions().EndWith(SIGTERM));
  }
};

// Removed on a halt, and by a crash too: the crash signals end the program by the signal once
// the terminal is back and the lock file gone.
TEST_F(PrivateLockDir, TakenWhileHeldAndRemovedAfterSigterm) {
  // A sanitizer build would catch SIGSEGV itself; the case tests the program's own handler.
  const char* asan = std::getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":handle_segv=0").c_str(), 1);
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
                       std::to_string(getpid()) + " (lock file " + lock + ")\n"),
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
    const std::string trace = "/tmp/vtset-lock-trace-" + std::to_string(getpid());
    auto vtset = std::make_unique<Child>(
        std::vector<std::string>{VtsetProgram(), pty.path, "9600", "?", "--trace=" + trace},
        ChildOptions().EndWith(SIGTERM));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    vtset->Signal(SIGTERM);
    EXPECT_EQ(vtset->WaitWithin(5000), 128 + SIGTERM) << vtset->Output();
    EXPECT_EQ(vtset->Output().find(kNotAvailable), std::string::npos) << vtset->Output();
    EXPECT_FALSE(Exists(LockPathFor(pty.path)));
    EXPECT_NE(Read(trace).find("no lock file: /run/lock: "), std::string::npos) << Read(trace);
    unlink(trace.c_str());
    ASSERT_EQ(umount(c.where), 0);
  }
}

// Names planted under the temporary names a run used to write its pid in first (LTMP.<pid>):
// hard links to a root-only file, and regular files of another user's. The run writes none of
// them and its lock is a file of its own.
TEST_F(PrivateLockDir, PlantedTemporaryNamesAreNeverWritten) {
  for (bool hardLinks : {true, false}) {
    SCOPED_TRACE(hardLinks ? "hard links to a root-only file" : "another user's files");
    Pty pty;
    const std::string lock = LockPathFor(pty.path);
    const std::string secret = "/run/lock/secret";
    {
      std::ofstream(secret) << "secret";
    }
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    long last = 0;
    std::ifstream("/proc/sys/kernel/ns_last_pid") >> last;
    ASSERT_GT(last, 0);
    // The pids the next few processes will get: the run is one of them.
    for (long p = last + 1; p <= last + 1000; ++p) {
      const std::string name = "/run/lock/LTMP." + std::to_string(p);
      if (hardLinks) {
        ASSERT_EQ(link(secret.c_str(), name.c_str()), 0);
      } else {
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fchown(fd, 65534, 65534), 0);
        ASSERT_EQ(fchmod(fd, 0666), 0);
        close(fd);
      }
    }
    auto vtset = StartVtset(pty.path);
    if (vtset->Pid() <= last || vtset->Pid() > last + 1000)
      GTEST_SKIP() << "the run's pid is not among the planted names: too many processes started";
    ASSERT_TRUE(Becomes(lock, LockText(vtset->Pid()))) << Read(lock) << vtset->Output();
    struct stat ours {}, planted {};
    ASSERT_EQ(stat(lock.c_str(), &ours), 0);
    EXPECT_EQ(ours.st_uid, 0u);
    EXPECT_EQ(ours.st_nlink, 1u);  // its temporary name is gone, and it is no planted file
    EXPECT_EQ(Read(secret), "secret");
    ASSERT_EQ(stat(secret.c_str(), &planted), 0);
    EXPECT_EQ(planted.st_mode & 07777, 0600u);
    EXPECT_EQ(Read("/run/lock/LTMP." + std::to_string(vtset->Pid())), hardLinks ? "secret" : "");
    vtset->Signal(SIGTERM);
    EXPECT_EQ(vtset->WaitWithin(5000), 128 + SIGTERM) << vtset->Output();
    EXPECT_FALSE(Exists(lock));
    ASSERT_EQ(system("rm -f /run/lock/LTMP.* /run/lock/secret"), 0);
  }
}

// What holds the lock's name but is no lock file of a program's is not ours to remove: the run
// neither hangs on a FIFO nor is refused; it goes on without a lock file, says so in the
// trace, and leaves the name as it was.
TEST_F(PrivateLockDir, ANameThatIsNoLockFileIsLeftAndTheRunGoesOn) {
  const struct {
    const char* kind;
    void (*plant)(const std::string& lock);
    bool (*still)(const struct stat& st);
  } cases[] = {
      {"a FIFO", [](const std::string& lock) { ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0); },
       [](const struct stat& st) { return S_ISFIFO(st.st_mode); }},
      {"a symbolic link",
       [](const std::string& lock) {
         { std::ofstream("/run/lock/elsewhere") << LockText(DeadPid()); }
         ASSERT_EQ(symlink("/run/lock/elsewhere", lock.c_str()), 0);
       },
       [](const struct stat& st) { return S_ISLNK(st.st_mode); }},
      {"a directory", [](const std::string& lock) { ASSERT_EQ(mkdir(lock.c_str(), 0755), 0); },
       [](const struct stat& st) { return S_ISDIR(st.st_mode); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Pty pty;
    const std::string lock = LockPathFor(pty.path);
    c.plant(lock);
    const std::string trace = "/run/lock/trace-" + std::to_string(getpid());
    auto vtset = std::make_unique<Child>(
        std::vector<std::string>{VtsetProgram(), pty.path, "9600", "?", "--trace=" + trace},
        ChildOptions().EndWith(SIGTERM));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    vtset->Signal(SIGINT);  // one SIGINT ends it: nothing waits in an open
    EXPECT_EQ(vtset->WaitWithin(5000), 128 + SIGINT) << vtset->Output();
    EXPECT_EQ(vtset->Output().find(kNotAvailable), std::string::npos) << vtset->Output();
    EXPECT_NE(Read(trace).find("no lock file: " + lock + " is " + c.kind + ", not ours to remove"),
              std::string::npos)
        << Read(trace);
    struct stat st {};
    ASSERT_EQ(lstat(lock.c_str(), &st), 0);
    EXPECT_TRUE(c.still(st));
    ASSERT_EQ(system(("rm -rf " + lock + " " + trace + " /run/lock/elsewhere").c_str()), 0);
  }
}

// Two runs take over one stale lock at once, one of them slowed by 300 ms in its removal of
// it: the slow one must not remove the fast one's fresh lock. One run holds the port with its
// lock file in place; the other is told who holds it.
TEST_F(PrivateLockDir, TwoRunsOverOneStaleLockLeaveOneHolder) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's runtime must come first; no library may be preloaded";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizer's runtime must come first; no library may be preloaded";
#endif
#endif
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Pty pty;
    const std::string lock = LockPathFor(pty.path);
    {
      std::ofstream(lock) << LockText(DeadPid());
    }
    auto slow = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/env", std::string("LD_PRELOAD=") + LOCK_DELAY_PRELOAD,
                                 VtsetProgram(), pty.path, "9600", "?"},
        ChildOptions().EndWith(SIGTERM));
    // The slow run has judged the lock stale and waits in its removal when the fast one looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto fast = StartVtset(pty.path);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::string text = Read(lock);
    const bool fastHolds = text == LockText(fast->Pid());
    Child& holder = fastHolds ? *fast : *slow;
    Child& refused = fastHolds ? *slow : *fast;
    EXPECT_TRUE(fastHolds || text == LockText(slow->Pid())) << text;
    EXPECT_EQ(refused.WaitWithin(3000), 2) << refused.Output();
    EXPECT_NE(refused.Output().find("is in use by process " + std::to_string(holder.Pid()) +
                                    " (lock file " + lock + ")"),
              std::string::npos)
        << refused.Output();
    EXPECT_EQ(Read(lock), LockText(holder.Pid()));
    holder.Signal(SIGTERM);
    EXPECT_EQ(holder.WaitWithin(5000), 128 + SIGTERM) << holder.Output();
    EXPECT_FALSE(Exists(lock)) << Read(lock);
    EXPECT_EQ(system("test -z \"$(ls /run/lock)\""), 0) << "something was left in /run/lock";
  }
}

// A pseudo-terminal's number is given out again at once: a live process whose lock names the
// pty but that holds nothing of it, with a lock older than 2 s, holds no port.
TEST_F(PrivateLockDir, APtyLockOfAProcessThatHoldsNothingOfItIsStale) {
  const struct {
    const char* what;
    bool holdsThePty;
    int ageSeconds;
    bool taken;
  } cases[] = {
      {"holds nothing, an old lock", false, 5, true},
      {"holds nothing, a fresh lock (it may be about to open the device)", false, 0, false},
      {"holds the pty open, an old lock", true, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pty pty;
    const std::string lock = LockPathFor(pty.path);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t other = fork();
    if (other == 0) {
      if (c.holdsThePty && open(pty.path.c_str(), O_RDWR | O_NOCTTY) < 0) _exit(1);
      if (write(ready[1], "x", 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    char x;
    ASSERT_EQ(read(ready[0], &x, 1), 1);
    close(ready[0]);
    close(ready[1]);
    {
      std::ofstream(lock) << LockText(other);
    }
    timespec times[2] = {{time(nullptr) - c.ageSeconds, 0}, {time(nullptr) - c.ageSeconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, lock.c_str(), times, 0), 0);
    auto vtset = StartVtset(pty.path);
    if (c.taken) {
      EXPECT_TRUE(Becomes(lock, LockText(vtset->Pid()))) << Read(lock) << vtset->Output();
      vtset->Signal(SIGTERM);
      EXPECT_EQ(vtset->WaitWithin(5000), 128 + SIGTERM) << vtset->Output();
    } else {
      EXPECT_EQ(vtset->WaitWithin(5000), 2) << vtset->Output();
      EXPECT_NE(vtset->Output().find("is in use by process " + std::to_string(other)),
                std::string::npos)
          << vtset->Output();
      EXPECT_EQ(Read(lock), LockText(other));
    }
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    unlink(lock.c_str());
  }
}

// The older binary form: four bytes, the pid in the machine's byte order. A live process's is
// held; a dead one's is stale and taken over.
TEST_F(PrivateLockDir, ABinaryPidIsReadAsOne) {
  for (bool alive : {true, false}) {
    SCOPED_TRACE(alive ? "alive" : "dead");
    Pty pty;
    const std::string lock = LockPathFor(pty.path);
    const int32_t pid = static_cast<int32_t>(alive ? getpid() : DeadPid());
    {
      std::ofstream(lock, std::ios::binary).write(reinterpret_cast<const char*>(&pid), 4);
    }
    auto vtset = StartVtset(pty.path);
    if (alive) {
      EXPECT_EQ(vtset->WaitWithin(5000), 2) << vtset->Output();
      EXPECT_NE(vtset->Output().find("is in use by process " + std::to_string(pid)),
                std::string::npos)
          << vtset->Output();
    } else {
      EXPECT_TRUE(Becomes(lock, LockText(vtset->Pid()))) << Read(lock) << vtset->Output();
      vtset->Signal(SIGTERM);
      EXPECT_EQ(vtset->WaitWithin(5000), 128 + SIGTERM) << vtset->Output();
    }
    unlink(lock.c_str());
  }
}

}  // namespace
