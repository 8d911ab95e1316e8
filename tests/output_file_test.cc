// The one function for output files, tried as another user of the machine would try it: a
// /tmp of the test's own (a private mount namespace with a sticky tmpfs there), names planted
// by a third user, and every case run once as root and once as nobody. The machine's own /tmp
// is never touched. Needs root; skipped without it.
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/download_file.h"
#include "platform/output_file.h"

namespace {

// Has to differ from both 0 and kNobody, so that a name it owns belongs to another user in the
// root run and in the nobody run alike. Only the number is used, so no account needs to exist.
constexpr uid_t kOther = 12345;  // the user who plants names
constexpr uid_t kNobody = 65534;

// Reads until end of file or an error. On a pipe the end comes only when every write end is
// closed, so callers close their own copy first or this waits forever.
std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  return text;
}

// O_NONBLOCK keeps the open from hanging if the path is a FIFO with no writer. Any failure to open
// reads as "(none)", which lets a case demand that a file was never made.
std::string FileText(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "(none)";
  std::string text = ReadAll(fd);
  close(fd);
  return text;
}

void Put(const std::string& path, const std::string& text, uid_t owner, mode_t mode = 0644) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return;
  if (write(fd, text.data(), text.size()) < 0) {
  }
  // The mode given to open is cut by the umask, so 0666 under umask 022 would become 0644. fchmod
  // sets it exactly, after the change of owner, which may clear mode bits.
  if (fchown(fd, owner, owner) != 0 || fchmod(fd, mode) != 0) {
  }
  close(fd);
}

void Link(const std::string& target, const std::string& path, uid_t owner) {
  // lchown changes the link itself, where chown would follow it to the target. The target need not
  // exist, and several cases make the link first or leave it dangling.
  if (symlink(target.c_str(), path.c_str()) != 0 || lchown(path.c_str(), owner, owner) != 0) {
  }
}

// What the run under test did: "ok" and what it read back, or the reason it was refused.
struct Outcome {
  bool ok = false;
  std::string text;
  // Filled in by RunAs alone, around the body and without the fork. A WriteFile called directly
  // leaves it at 0.
  double seconds = 0;
};

// The case's body, run as the user: opens, writes "trace\n", closes.
Outcome RunAs(uid_t user, const std::function<Outcome()>& body) {
  int out[2];
  if (pipe(out) != 0) return {false, "pipe"};
  // The identity is changed in a child because it cannot be taken back: the parent stays root to
  // prepare the next case and check this one. The child leaves by _exit, so it runs none of the
  // test program's exit handlers and flushes no inherited buffers.
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    // Groups go first and the user id last, since after setresuid the process may no longer change
    // its groups. Setting the real, effective and saved ids together leaves no way back to root.
    if (user != 0 && (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 ||
                      setresuid(user, user, user) != 0))
      _exit(3);
    auto start = std::chrono::steady_clock::now();
    Outcome o = body();
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The report is one digit for ok, the seconds, a newline and the text. A success after a
    // quarter second is "10.250000\n". Only the first newline divides, so the text may hold
    // newlines of its own.
    std::string line = (o.ok ? "1" : "0") + std::to_string(o.seconds) + "\n" + o.text;
    if (write(out[1], line.data(), line.size()) < 0) _exit(4);
    _exit(0);
  }
  close(out[1]);
  // Read before waiting: a child whose text overfills the pipe would block in write while the
  // parent blocked in waitpid.
  std::string line = ReadAll(out[0]);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome o;
  size_t nl = line.find('\n');
  // No newline means the child ended before it reported. The number is the raw wait status, so a
  // failed change of user, exit code 3, shows as 768.
  if (nl == std::string::npos) return {false, "the child ended with " + std::to_string(status)};
  o.ok = line[0] == '1';
  // Skips the digit: in "10.250000\n" the newline is at 9, and the 8 characters from index 1 are
  // "0.250000".
  o.seconds = std::stod(line.substr(1, nl - 1));
  o.text = line.substr(nl + 1);
  return o;
}

// Gives the reason word for word, as the tests compare it exactly. A failure in Close counts like
// one in Write, so ok means that all three steps succeeded.
Outcome WriteFile(const std::string& path, platform::OutputUse use) {
  platform::OutputFile file;
  std::string why;
  if (!file.Open(path, use, &why)) return {false, why};
  if (!file.Write("trace\n", 6, &why) || !file.Close(&why)) return {false, why};
  return {true, ""};
}

// The table runs in a child of the test that owns a mount namespace of its own. Each failed
// expectation comes back as a line.
class PrivateTmp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace and owners";
  }

  // Runs body in the namespace; its lines are the failures.
  void InNamespace(const std::function<void(std::vector<std::string>&)>& body) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(out[0]);
      std::vector<std::string> failures;
      // Being root is not enough where the capability to make namespaces is withheld, as in many
      // containers. That case gets exit code 2, which the parent turns into a skip instead of a
      // failure.
      if (unshare(CLONE_NEWNS) != 0) _exit(errno == EPERM ? 2 : 1);
      // Making every mount private must come before the tmpfs: under a shared root the new /tmp
      // would otherwise spread to the machine's own namespace. Mode 1777 gives the sticky,
      // world-writable directory that the refusals call shared.
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("vtset-test", "/tmp", "tmpfs", 0, "mode=1777") != 0)
        _exit(1);
      body(failures);
      std::string text;
      for (const auto& f : failures) text += f + "\n";
      if (write(out[1], text.data(), text.size()) < 0) _exit(1);
      _exit(0);
    }
    close(out[1]);
    std::string text = ReadAll(out[0]);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Tested before the assertion below, which would count code 2 as a failure. The skip returns
    // from this helper only, so a test should do nothing after calling it.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "no mount namespace here";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(text, "");
  }
};

// prepare and check run as root, and only the write between them runs as the user, so a case can
// plant names for any owner. An empty check is passed over, for cases with no content to compare.
struct Case {
  const char* what;
  // Prepares /tmp for a run by `user` (whose own directory is /tmp/own) and returns the path.
  std::function<std::string(uid_t user)> prepare;
  const char* refused;  // the reason, or nullptr: written
  // After the run: "" or what is wrong.
  std::function<std::string()> check;
};

std::string Expect(const std::string& path, const std::string& text) {
  std::string got = FileText(path);
  return got == text ? "" : path + " holds \"" + got + "\", not \"" + text + "\"";
}

TEST_F(PrivateTmp, NamedFilesTakeLinksOnlyFromWhomTheyMay) {
  const std::vector<Case> cases = {
      {"a plain new file", [](uid_t) { return std::string("/tmp/own/t.txt"); }, nullptr,
       [] { return Expect("/tmp/own/t.txt", "trace\n"); }},
      {"an existing file of the user's, emptied first",
       [](uid_t u) {
         // The old text is longer than the new, so a write without truncation would leave its tail
         // behind and fail the comparison.
         Put("/tmp/own/t.txt", "an older trace, longer than the new one\n", u);
         return std::string("/tmp/own/t.txt");
       },
       nullptr, [] { return Expect("/tmp/own/t.txt", "trace\n"); }},
      {"the user's own link in the shared directory",
       [](uid_t u) {
         Link("/tmp/own/target", "/tmp/mine", u);
         return std::string("/tmp/mine");
       },
       nullptr, [] { return Expect("/tmp/own/target", "trace\n"); }},
      {"a link planted by another user in the shared directory",
       [](uid_t) {
         // For nobody the 0600 mode alone would stop the write, so the exact reason matters: it
         // shows that the link was refused. For root nothing but that refusal protects the
         // content.
         Put("/tmp/secret", "secret", 0, 0600);
         Link("/tmp/secret", "/tmp/t.txt", kOther);
         return std::string("/tmp/t.txt");
       },
       "/tmp/t.txt is a link owned by another user in a shared directory",
       [] { return Expect("/tmp/secret", "secret"); }},
      {"a chain with one planted hop in the middle",
       [](uid_t u) {
         Put("/tmp/secret", "secret", 0, 0600);
         // The first link is the user's and in the user's directory, so it may be followed; the
         // second is the planted one. The reason must name that hop and not the path that was
         // asked for.
         Link("/tmp/hop", "/tmp/own/first", u);
         Link("/tmp/secret", "/tmp/hop", kOther);
         return std::string("/tmp/own/first");
       },
       "/tmp/hop is a link owned by another user in a shared directory",
       [] { return Expect("/tmp/secret", "secret"); }},
      {"a planted directory link on the way",
       [](uid_t) {
         mkdir("/tmp/elsewhere", 0755);
         Link("/tmp/elsewhere", "/tmp/dir", kOther);
         return std::string("/tmp/dir/t.txt");
       },
       "/tmp/dir is a link owned by another user in a shared directory",
       [] { return Expect("/tmp/elsewhere/t.txt", "(none)"); }},
      {"another user's link in the user's own directory",
       [](uid_t) {
         // The counterpart of the planted links: the owner is just as foreign, but /tmp/own is not
         // shared, so the link is followed.
         Link("/tmp/own/target", "/tmp/own/theirs", kOther);
         return std::string("/tmp/own/theirs");
       },
       nullptr, [] { return Expect("/tmp/own/target", "trace\n"); }},
      {"a dangling link of the user's: its target is made",
       [](uid_t u) {
         Link("/tmp/own/new", "/tmp/own/dangling", u);
         return std::string("/tmp/own/dangling");
       },
       nullptr, [] { return Expect("/tmp/own/new", "trace\n"); }},
      {"a planted dangling link",
       [](uid_t) {
         // Opening for creation through this link would make a file where the planter chose, hence
         // the check that /tmp/own/new does not exist.
         Link("/tmp/own/new", "/tmp/dangling", kOther);
         return std::string("/tmp/dangling");
       },
       "/tmp/dangling is a link owned by another user in a shared directory",
       [] { return Expect("/tmp/own/new", "(none)"); }},
      {"a planted regular file in the shared directory",
       [](uid_t) {
         // Mode 0666 lets nobody write the file as far as permissions go, so the refusal can only
         // come from its owner.
         Put("/tmp/t.txt", "theirs", kOther, 0666);
         return std::string("/tmp/t.txt");
       },
       "/tmp/t.txt is owned by another user in a shared directory",
       [] { return Expect("/tmp/t.txt", "theirs"); }},
      {"a planted FIFO in the shared directory",
       [](uid_t) {
         mkfifo("/tmp/fifo", 0666);
         if (chown("/tmp/fifo", kOther, kOther) != 0) {
         }
         return std::string("/tmp/fifo");
       },
       "/tmp/fifo is owned by another user in a shared directory", nullptr},
      {"a FIFO of the user's without a reader",
       [](uid_t u) {
         // An ordinary blocking open for writing would wait here until a reader came. The run must
         // be refused instead, and within the time limit below.
         mkfifo("/tmp/own/fifo", 0600);
         if (chown("/tmp/own/fifo", u, u) != 0) {
         }
         return std::string("/tmp/own/fifo");
       },
       "/tmp/own/fifo is a FIFO with no reader", nullptr},
      {"/dev/null", [](uid_t) { return std::string("/dev/null"); }, nullptr, nullptr},
      {"another user's character device, never opened",
       [](uid_t) {
         // Unlike a link in the same place, a foreign device is refused even in the user's own
         // directory, and the reason does not speak of a shared one.
         if (mknod("/tmp/own/chr", S_IFCHR | 0666, makedev(1, 3)) != 0 ||
             chown("/tmp/own/chr", kOther, kOther) != 0) {
         }
         return std::string("/tmp/own/chr");
       },
       "/tmp/own/chr is owned by another user", nullptr},
      {"a block device, never opened",
       [](uid_t u) {
         // The user owns this one, so it is the kind of file that must cause the refusal, not the
         // owner.
         if (mknod("/tmp/own/blk", S_IFBLK | 0600, makedev(7, 0)) != 0 ||
             chown("/tmp/own/blk", u, u) != 0) {
         }
         return std::string("/tmp/own/blk");
       },
       "/tmp/own/blk is not a file to write", nullptr},
      {"a directory", [](uid_t) { return std::string("/tmp/own"); }, "/tmp/own is a directory",
       nullptr},
      {"a socket",
       [](uid_t u) {
         // bind creates the name in the file system, and it stays after the descriptor is closed,
         // so the run meets a socket nobody listens on.
         int s = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::strcpy(addr.sun_path, "/tmp/own/sock");
         if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
             chown("/tmp/own/sock", u, u) != 0) {
         }
         close(s);
         return std::string("/tmp/own/sock");
       },
       "/tmp/own/sock is a socket", nullptr},
  };
  InNamespace([&](std::vector<std::string>& failures) {
    for (uid_t user : {uid_t{0}, kNobody}) {
      for (const Case& c : cases) {
        const std::string who = std::string(c.what) + (user == 0 ? " (root)" : " (nobody)");
        // May run only inside InNamespace, as it empties whatever /tmp the process sees. The
        // second pattern takes hidden names such as ".x" but matches neither "." nor "..".
        if (system("rm -rf /tmp/* /tmp/.[!.]*") != 0) failures.push_back("cannot clear /tmp");
        mkdir("/tmp/own", 0755);
        if (chown("/tmp/own", user, user) != 0) failures.push_back("chown /tmp/own");
        const std::string path = c.prepare(user);
        Outcome o = RunAs(user, [&] { return WriteFile(path, platform::OutputUse::kInPlace); });
        if (c.refused == nullptr && !o.ok) failures.push_back(who + ": refused: " + o.text);
        // Both a write that went through and a refusal for some other reason fail the case.
        if (c.refused != nullptr && (o.ok || o.text != c.refused))
          failures.push_back(who + ": expected \"" + c.refused + "\", got " +
                             (o.ok ? "written" : "\"" + o.text + "\""));
        if (o.seconds > 1) failures.push_back(who + ": took " + std::to_string(o.seconds) + " s");
        if (c.check) {
          // Runs after refusals too, which catches a target that was emptied or created before the
          // refusal was given.
          std::string wrong = c.check();
          if (!wrong.empty()) failures.push_back(who + ": " + wrong);
        }
      }
    }
  });
}

// Streams the kernel resolves: a FIFO with a reader, standard error, a process substitution.
TEST_F(PrivateTmp, PipesAndTheProcesssOwnDescriptors) {
  InNamespace([&](std::vector<std::string>& failures) {
    for (uid_t user : {uid_t{0}, kNobody}) {
      const std::string who = user == 0 ? " (root)" : " (nobody)";
      Outcome o = RunAs(user, [] {
        // A FIFO with a reader that is there first.
        mkfifo("/tmp/with-reader", 0600);
        // The reader must be open before the write, or the FIFO would be refused for having none.
        // O_NONBLOCK lets it open with no writer yet, and the six bytes wait in the pipe until
        // they are read.
        int reader = open("/tmp/with-reader", O_RDONLY | O_NONBLOCK);
        Outcome fifo = WriteFile("/tmp/with-reader", platform::OutputUse::kInPlace);
        std::string got = ReadAll(reader);
        // The name must go before the next user's run: nobody could not remove root's FIFO from
        // the sticky directory, nor make its own under the same name.
        unlink("/tmp/with-reader");
        if (!fifo.ok || got != "trace\n") return Outcome{false, "FIFO: " + fifo.text + got};
        // Standard error and /dev/fd/N on pipes of the user's, as a shell gives them.
        for (const char* name : {"/dev/stderr", "/dev/fd/", "/proc/self/fd/"}) {
          int p[2];
          if (pipe(p) != 0) return Outcome{false, "pipe"};
          int saved = dup(2);
          std::string path = name;
          if (path == "/dev/stderr") {
            dup2(p[1], 2);
          } else {
            path += std::to_string(p[1]);
          }
          Outcome w = WriteFile(path, platform::OutputUse::kInPlace);
          // A pipe cannot be replaced, so this use must write into it as well. The two writes
          // together give "trace\ntrace\n".
          Outcome r = WriteFile(path, platform::OutputUse::kReplace);
          // Descriptor 2 may still be a write end of the pipe. Unless it is restored, and p[1]
          // closed, before the read, ReadAll would never see the end.
          dup2(saved, 2);
          close(saved);
          close(p[1]);
          std::string text = ReadAll(p[0]);
          close(p[0]);
          if (!w.ok || !r.ok || text != "trace\ntrace\n")
            return Outcome{false, path + ": " + w.text + r.text + " read " + text};
        }
        return Outcome{true, ""};
      });
      if (!o.ok) failures.push_back(who + ": " + o.text);
    }
    // A terminal of another user's: refused by its name, taken as the standard error the
    // process was given (a run under sudo on the user's terminal).
    int master = -1, slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0 || fchown(slave, kOther, 0) != 0) {
      failures.push_back("no pty");
      return;
    }
    // Called directly, as root, whom permissions do not stop, so the refusal must come from the
    // terminal's owner.
    Outcome byName = WriteFile(name, platform::OutputUse::kInPlace);
    if (byName.ok || byName.text != std::string(name) + " is owned by another user")
      failures.push_back("another user's terminal by name: " + byName.text);
    int saved = dup(2);
    // The same terminal that was refused by name is now reached through descriptor 2, and has to
    // be accepted.
    dup2(slave, 2);
    Outcome given = WriteFile("/dev/stderr", platform::OutputUse::kInPlace);
    dup2(saved, 2);
    close(saved);
    if (!given.ok) failures.push_back("another user's terminal as standard error: " + given.text);
    close(slave);
    close(master);
  });
}

// A replacement keeps the user's link a link and writes its target; where the directory may
// not be written but the file may, it is written in place; it leaves no temporary behind; a
// planted file in the shared directory is refused as in place.
TEST_F(PrivateTmp, AReplacementGoesToTheLinksTarget) {
  InNamespace([&](std::vector<std::string>& failures) {
    for (uid_t user : {uid_t{0}, kNobody}) {
      const std::string who = user == 0 ? " (root)" : " (nobody)";
      if (system("rm -rf /tmp/*") != 0) failures.push_back("cannot clear /tmp");
      mkdir("/tmp/own", 0755);
      if (chown("/tmp/own", user, user) != 0) failures.push_back("chown");
      Put("/tmp/own/state", "old state, longer than the new\n", user);
      Link("/tmp/own/state", "/tmp/own/link", user);
      Outcome o =
          RunAs(user, [] { return WriteFile("/tmp/own/link", platform::OutputUse::kReplace); });
      struct stat st;
      if (!o.ok) failures.push_back(who + ": " + o.text);
      // lstat looks at the link itself. Renaming a new file over the name that was asked for would
      // have left a regular file here.
      if (lstat("/tmp/own/link", &st) != 0 || !S_ISLNK(st.st_mode))
        failures.push_back(who + ": the link is gone");
      std::string wrong = Expect("/tmp/own/state", "trace\n");
      if (!wrong.empty()) failures.push_back(who + ": " + wrong);
      if (stat("/tmp/own/state", &st) != 0 || st.st_uid != user)
        failures.push_back(who + ": the state changed owner");
      // Just the state and the link may remain; -A counts hidden names, so a temporary beginning
      // with a dot is found too.
      if (system("test $(ls -A /tmp/own | wc -l) -eq 2") != 0)
        failures.push_back(who + ": a temporary file was left");

      Put("/tmp/theirs", "theirs", kOther, 0666);
      o = RunAs(user, [] { return WriteFile("/tmp/theirs", platform::OutputUse::kReplace); });
      if (o.ok || o.text != "/tmp/theirs is owned by another user in a shared directory")
        failures.push_back(who + ": a planted replacement: " + o.text);
      wrong = Expect("/tmp/theirs", "theirs");
      if (!wrong.empty()) failures.push_back(who + ": " + wrong);

      if (user != 0) {  // root may write any directory
        // The directory stays root's with mode 0755, so nobody can neither create a temporary in
        // it nor rename over the state, but may write the state itself, which it owns.
        mkdir("/tmp/locked", 0755);
        Put("/tmp/locked/state", "old state, longer than the new\n", user);
        o = RunAs(user,
                  [] { return WriteFile("/tmp/locked/state", platform::OutputUse::kReplace); });
        if (!o.ok) failures.push_back(who + ": in place: " + o.text);
        wrong = Expect("/tmp/locked/state", "trace\n");
        if (!wrong.empty()) failures.push_back(who + ": in place: " + wrong);
      }
    }
  });
}

// The trace may not be the download file, by whatever name or link, before or after the
// download file exists; nor may two output files be one. Nothing in the file changes.
TEST_F(PrivateTmp, NoOutputFileIsTheDownloadFileOrAnother) {
  InNamespace([&](std::vector<std::string>& failures) {
    for (uid_t user : {uid_t{0}, kNobody}) {
      const std::string who = user == 0 ? " (root)" : " (nobody)";
      if (system("rm -rf /tmp/*") != 0) failures.push_back("cannot clear /tmp");
      mkdir("/tmp/own", 0755);
      // The relative names below resolve against this directory, and the children made by RunAs
      // inherit it.
      if (chown("/tmp/own", user, user) != 0 || chdir("/tmp/own") != 0) failures.push_back("dir");
      Put("/tmp/own/DOWNLOAD.RAW", "earlier blocks", user);
      Link("/tmp/own/DOWNLOAD.RAW", "/tmp/own/alias", user);
      Outcome o = RunAs(user, [] {
        std::string out;
        // An accepted write adds an empty text, so it would show as a missing reason between two
        // bars.
        for (const char* name : {"DOWNLOAD.RAW", "/tmp/own/alias", "./DOWNLOAD.RAW"})
          out += WriteFile(name, platform::OutputUse::kInPlace).text + "|";
        out += WriteFile("alias", platform::OutputUse::kReplace).text + "|";
        return Outcome{true, out};
      });
      const std::string refused =
          "DOWNLOAD.RAW is the same file as DOWNLOAD.RAW|/tmp/own/alias is the same file as "
          "DOWNLOAD.RAW|./DOWNLOAD.RAW is the same file as DOWNLOAD.RAW|alias is the same file "
          "as DOWNLOAD.RAW|";
      if (o.text != refused) failures.push_back(who + ": " + o.text);
      // The reasons alone would not show a file that was emptied before it was recognised; the
      // content does.
      std::string wrong = Expect("/tmp/own/DOWNLOAD.RAW", "earlier blocks");
      if (!wrong.empty()) failures.push_back(who + ": " + wrong);

      // Before the download file exists: the trace makes the name, and the download refuses it
      // before writing; two output files are never one.
      unlink("/tmp/own/DOWNLOAD.RAW");
      o = RunAs(user, [] {
        platform::OutputFile trace, report;
        std::string why, download;
        // The alias now dangles, so this open creates DOWNLOAD.RAW through it. The trace stays
        // open during both attempts that follow, which must recognise the file although each uses
        // another name.
        if (!trace.Open("/tmp/own/alias", platform::OutputUse::kInPlace, &why))
          return Outcome{false, why};
        report.Open("alias", platform::OutputUse::kReplace, &why);
        if (platform::DownloadFileOpen(&download)) return Outcome{false, "the download opened"};
        return Outcome{true, why + "|" + download};
      });
      // Both reasons name the file as the trace was opened, by its full path, and not by the name
      // of the target.
      if (o.text !=
          "alias is the same file as /tmp/own/alias|DOWNLOAD.RAW is the same file "
          "as /tmp/own/alias")
        failures.push_back(who + ": before: " + o.text);
      // Leaves /tmp/own before the next round deletes it.
      if (chdir("/") != 0) failures.push_back("chdir");
    }
  });
}

}  // namespace
