// The real vtset with its output to a file and on a terminal: the plain log of a whole run is
// the screen a terminal shows for the same run, line by line; and a run in the background of
// a terminal session neither touches the terminal's modes nor takes its keys until "fg".
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "e2e_program.h"

namespace {

// The screen a terminal shows for the bytes: CR to column 1, LF to the next row, the cursor
// moves ESC [ n A/B/C; cells are UTF-8 characters; trailing blanks are not seen.
std::vector<std::string> Screen(const std::string& bytes) {
  std::vector<std::vector<std::string>> rows(1);
  size_t row = 0, col = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      if (++row == rows.size()) rows.emplace_back();
    } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      size_t j = i + 2;
      size_t n = 0;
      while (j < bytes.size() && bytes[j] >= '0' && bytes[j] <= '9') n = n * 10 + size_t(bytes[j++] - '0');
      if (j >= bytes.size()) break;
      if (bytes[j] == 'A') row -= std::min(row, n);
      if (bytes[j] == 'B') row = std::min(rows.size() - 1, row + n);
      if (bytes[j] == 'C') col += n;
      i = j;
    } else {
      std::string cell(1, c);
      while (i + 1 < bytes.size() && (static_cast<unsigned char>(bytes[i + 1]) & 0xC0) == 0x80)
        cell += bytes[++i];
      if (rows[row].size() <= col) rows[row].resize(col + 1, " ");
      rows[row][col++] = cell;
    }
  }
  std::vector<std::string> text;
  for (const auto& cells : rows) {
    std::string line;
    for (const std::string& cell : cells) line += cell;
    text.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
  }
  while (!text.empty() && text.back().empty()) text.pop_back();
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string TempDir() {
  char buf[] = "/tmp/vtset-plain-XXXXXX";
  return mkdtemp(buf) ? buf : "";
}

// One `? G` run against its own vtsim over RFC 2217 (modem lines active, data to download).
std::string RunQuestionAndDownload(bool terminal, const std::string& dir) {
  std::string name;
  auto sim = StartVtsim({"--rfc2217", "0", "--data-count", "3000"}, &name,
                        ChildOptions().OwnStderr().EndWith(SIGTERM));
  EXPECT_FALSE(name.empty());
  ChildOptions options = ChildOptions().In(dir).OwnStderr();
  if (!terminal) options.Plain();
  Child vtset({VtsetProgram(), name, "9600", "?", "G"}, options);
  vtset.CloseInput();
  vtset.WaitFor("", 20000);
  EXPECT_EQ(vtset.Wait(), 0) << vtset.Output();
  return vtset.Output();
}

TEST(VtsetBinary, ThePlainLogOfAWholeRunIsTheScreenLineByLine) {
  std::string dirA = TempDir(), dirB = TempDir();
  ASSERT_FALSE(dirA.empty());
  ASSERT_FALSE(dirB.empty());
  const std::string onTerminal = RunQuestionAndDownload(true, dirA);
  const std::string plain = RunQuestionAndDownload(false, dirB);

  // The log is text: LF line ends, no control byte, no escape sequence.
  for (char c : plain) ASSERT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << int(c);
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(plain.back(), '\n');
  // The terminal was sent the progress row many times over; the log has it once.
  EXPECT_NE(onTerminal.find('\r'), std::string::npos);

  std::vector<std::string> screen = Screen(onTerminal);
  std::vector<std::string> log = Lines(plain);
  ASSERT_EQ(log.size(), screen.size()) << plain << "\n----\n" << onTerminal;
  for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i], screen[i]) << "line " << i + 1;
  // The run was the whole one: the report, the download with its final count, the end.
  EXPECT_NE(plain.find("/-Status"), std::string::npos) << plain;
  EXPECT_NE(plain.find("Downloaded 3000"), std::string::npos) << plain;
  EXPECT_NE(plain.find("(Press Alt-F4 to close this window)\n"), std::string::npos);
  std::filesystem::remove_all(dirA);
  std::filesystem::remove_all(dirB);
}

// A signal while a row is open (the wait for DSR and CTS on a pty, which has neither): on a
// terminal the row is ended, so that the shell's prompt starts on a line of its own; in a log
// the row is written as it stood, with its line end.
TEST(VtsetBinary, ASignalHaltEndsTheOpenRow) {
  const struct {
    const char* name;
    bool terminal;
    const char* tail;
  } cases[] = {
      {"terminal", true, "Waiting for DSR and CTS to become active...\r\n"},
      {"log", false, "\nWaiting for DSR and CTS to become active...\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string unit;
    auto sim = StartVtsim({}, &unit, ChildOptions().OwnStderr().EndWith(SIGTERM));
    ASSERT_FALSE(unit.empty());
    ChildOptions options = ChildOptions().OwnStderr().EndWith(SIGTERM);
    if (!c.terminal) options.Plain();
    Child vtset({VtsetProgram(), unit, "9600", "?"}, options);
    if (c.terminal) {
      ASSERT_TRUE(vtset.WaitForWithin("Waiting for DSR and CTS", 5000)) << vtset.Output();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // well into the wait
    }
    vtset.Signal(SIGTERM);
    EXPECT_EQ(vtset.WaitWithin(5000), 128 + SIGTERM) << vtset.Output();
    const std::string& out = vtset.Output();
    std::string tail = c.tail;
    ASSERT_GE(out.size(), tail.size()) << out;
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
  }
}

bool Canonical(int master) {
  termios t{};
  tcgetattr(master, &t);
  return (t.c_lflag & ICANON) != 0;
}

char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = all.rfind(')');
  return close == std::string::npos || close + 2 >= all.size() ? '?' : all[close + 2];
}

// Polls for up to 5 s.
template <typename F>
bool Within5s(F done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// A terminal session of its own: a leader holds the pseudo-terminal as its controlling
// terminal and starts vtset in a process group of its own, in the background, stdin the
// terminal and stdout a file ("vtset ... > log &"). On a byte from the test the leader hands
// the terminal's foreground to vtset ("fg").
TEST(VtsetBinary, InTheBackgroundItLeavesTheTerminalAloneUntilBroughtToTheForeground) {
  std::string unit;
  auto sim = StartVtsim({}, &unit, ChildOptions().OwnStderr().EndWith(SIGTERM));
  ASSERT_FALSE(unit.empty());
  std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());
  const std::string log = dir + "/log";

  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int control[2], report[2];
  ASSERT_EQ(pipe(control), 0);
  ASSERT_EQ(pipe(report), 0);
  std::vector<std::string> argv = {VtsetProgram(), unit, "9600", "?"};
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  pid_t leader = fork();
  if (leader == 0) {
    close(master);
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    signal(SIGTTOU, SIG_IGN);  // the leader hands the foreground on from wherever it stands
    pid_t vtset = fork();
    if (vtset == 0) {
      setpgid(0, 0);
      signal(SIGTTOU, SIG_DFL);
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(slave, 0);
      dup2(out, 1);
      dup2(out, 2);
      execv(args[0], args.data());
      _exit(127);
    }
    setpgid(vtset, vtset);
    ssize_t w = write(report[1], &vtset, sizeof vtset);
    (void)w;
    char c;
    if (read(control[0], &c, 1) == 1) tcsetpgrp(slave, vtset);
    int status = 0;
    waitpid(vtset, &status, WUNTRACED);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : WIFSTOPPED(status) ? 100 : 101);
  }
  close(slave);
  close(control[0]);
  close(report[1]);
  pid_t vtset = -1;
  ASSERT_EQ(read(report[0], &vtset, sizeof vtset), static_cast<ssize_t>(sizeof vtset));

  // In the background: the wait for DSR and CTS (a pty has none) goes on, a key typed is not
  // taken, the modes are as the shell left them, and the program is never stopped.
  ASSERT_TRUE(Canonical(master));
  ASSERT_EQ(write(master, "x", 1), 1);
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(Canonical(master)) << "modes changed from the background";
    EXPECT_NE(ProcessState(vtset), 'T') << "stopped in the background";
  }
  EXPECT_EQ(std::ifstream(log).peek(), 'K') << "the banner is written all the same";

  // "fg": the terminal is set up (raw) and the waiting key is taken, which ends the wait.
  ASSERT_EQ(write(control[1], "f", 1), 1);
  EXPECT_TRUE(Within5s([&] { return !Canonical(master) || ProcessState(vtset) == 'Z'; }));
  int status = 0;
  ASSERT_EQ(waitpid(leader, &status, 0), leader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(Canonical(master)) << "modes put back at the end";
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("/-Status"), std::string::npos) << text;
  close(master);
  close(control[1]);
  close(report[0]);
  std::filesystem::remove_all(dir);
}

}  // namespace
