// The real console over pipes and a pseudo-terminal: what reaches the terminal, raw keys,
// the end of input, and the terminal mode put back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <csignal>

#include "console/boxes.h"
#include "console/console_io.h"
#include "platform/terminal/cp437.h"
#include "platform/exit_chain.h"
#include "platform/signals.h"
#include "platform/terminal/terminal_console.h"
#include "platform/time/time_source.h"
#include "saved_signals.h"
#include "testkit/signals_testing.h"
#include "testkit/console_testing.h"
#include "testkit/exit_chain_testing.h"

namespace {

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

int open_devnull() { return open("/dev/null", O_RDONLY); }

struct Pipe {
  Pipe() { EXPECT_EQ(pipe(fd), 0); }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (fd[0] >= 0) close(fd[0]);
    fd[0] = -1;
  }
  void CloseWrite() {
    if (fd[1] >= 0) close(fd[1]);
    fd[1] = -1;
  }
  void Write(const std::string& s) { ASSERT_EQ(write(fd[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  int fd[2] = {-1, -1};
};

// A terminal for the console's output, raw, so that its bytes arrive as they were written:
// fd[1] is the terminal, fd[0] the side that reads what it was sent.
struct RawTerminal {
  RawTerminal() {
    EXPECT_EQ(openpty(&fd[0], &fd[1], nullptr, nullptr, nullptr), 0);
    termios t{};
    tcgetattr(fd[1], &t);
    cfmakeraw(&t);
    tcsetattr(fd[1], TCSANOW, &t);
  }
  ~RawTerminal() {
    close(fd[0]);
    close(fd[1]);
  }
  int fd[2] = {-1, -1};
};

// Every byte 0..255 written as text: the terminal sees glyphs, and the only control bytes
// are the CR LF of the line end the console itself made.
TEST(TerminalConsole, EveryByteReachesTheTerminalAsAGlyph) {
  RawTerminal out;
  int devNull = open("/dev/null", O_RDONLY);
  {
    platform::TerminalConsole con(devNull, out.fd[1]);
    for (int b = 0; b < 256; ++b) con.WriteText(std::string(1, static_cast<char>(b)));
    con.LineEnd();
    EXPECT_EQ(con.CursorRow(), 2);
  }
  std::string got = ReadAll(out.fd[0]);
  close(devNull);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got.substr(got.size() - 2), "\r\n");
  std::string text = got.substr(0, got.size() - 2);
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    EXPECT_FALSE(c < 0x20 || c == 0x7F) << "control byte " << int(c) << " at " << i;
    // No C1 control (U+0080..U+009F) either.
    if (c == 0xC2 && i + 1 < text.size()) {
      uint8_t next = static_cast<uint8_t>(text[i + 1]);
      EXPECT_FALSE(next >= 0x80 && next <= 0x9F) << "C1 control at " << i;
    }
  }
  std::string all;
  for (int b = 0; b < 256; ++b) all += std::string(1, static_cast<char>(b));
  EXPECT_EQ(text, platform::Cp437ToUtf8(all));
  EXPECT_EQ(platform::Cp437Glyph(0xDD), "▌");
  EXPECT_EQ(platform::Cp437Glyph(0x01), "☺");
  EXPECT_EQ(platform::Cp437Glyph(0x1B), "←");
  EXPECT_EQ(platform::Cp437Glyph(0x7F), "⌂");
  EXPECT_EQ(platform::Cp437Glyph('A'), "A");
}

TEST(TerminalConsole, CursorOperationsAsTerminalBytes) {
  RawTerminal out;
  int devNull = open("/dev/null", O_RDONLY);
  platform::TerminalConsole con(devNull, out.fd[1]);
  con.WriteText("ab");
  con.GotoXY(1, con.CursorRow());
  con.WriteText("c");
  con.CarriageReturn();
  con.LineEnd();
  con.Flush();
  EXPECT_EQ(ReadAll(out.fd[0]), "ab\rc\r\r\n");
  close(devNull);
}

// To a file or a pipe: each row once, as it last stood, LF line ends, no control byte at all,
// and a complete row written at once.
TEST(TerminalConsole, PlainTextWhenTheOutputIsNoTerminal) {
  const struct {
    const char* name;
    void (*write)(platform::TerminalConsole&);
    const char* text;
  } cases[] = {
      {"a row redrawn in place appears once, as it last stood",
       [](platform::TerminalConsole& c) {
         for (int n = 0; n <= 1000; n += 256) {
           c.CarriageReturn();
           c.WriteText("Downloaded " + std::to_string(n));
         }
         c.LineEnd();
       },
       "Downloaded 768\n"},
      {"a shorter text over a longer one keeps the longer one's tail, as on the screen",
       [](platform::TerminalConsole& c) {
         c.WriteText("Waiting for DSR");
         c.CarriageReturn();
         c.WriteText("Done");
         c.LineEnd();
       },
       "Doneing for DSR\n"},
      {"a blanked row is an empty line, trailing blanks are left out",
       [](platform::TerminalConsole& c) {
         c.WriteText("Please wait.");
         c.CarriageReturn();
         c.WriteText(std::string(70, ' '));
         c.CarriageReturn();
         c.LineEnd();
         c.WriteText("x   ");
         c.LineEnd();
       },
       "\nx\n"},
      {"a column move within the row writes over it",
       [](platform::TerminalConsole& c) {
         c.WriteText("|    |");
         c.GotoXY(3, c.CursorRow());
         c.WriteText("ab");
         c.LineEnd();
       },
       "| ab |\n"},
      {"glyphs are UTF-8 as on a terminal, control bytes among them",
       [](platform::TerminalConsole& c) {
         c.WriteText(std::string("\xDD\x1B[2J\r\n\xDD", 8));
         c.LineEnd();
       },
       "▌←[2J♪◙▌\n"},
      {"a row left open is written when the console is put back (a signal mid-count)",
       [](platform::TerminalConsole& c) {
         c.WriteText("Downloaded 13568");
         c.Restore();
       },
       "Downloaded 13568\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe out;
    int devNull = open("/dev/null", O_RDONLY);
    platform::TerminalConsole con(devNull, out.fd[1]);
    c.write(con);
    EXPECT_EQ(ReadAll(out.fd[0]), c.text) << "written as soon as the row is complete";
    con.Restore();
    EXPECT_EQ(ReadAll(out.fd[0]), "") << "nothing more at the end";
    close(devNull);
  }
}

// On a terminal a row left open (a signal mid-count) is ended when the console is put back,
// so that the shell's prompt starts on a line of its own; a complete row gets no extra line.
TEST(TerminalConsole, AnOpenRowIsEndedOnTheWayOut) {
  for (bool open : {true, false}) {
    SCOPED_TRACE(open ? "open row" : "complete row");
    RawTerminal out;
    int devNull = open_devnull();
    platform::TerminalConsole con(devNull, out.fd[1]);
    con.WriteText("Downloaded 13568 |");
    if (!open) con.LineEnd();
    con.Restore();
    EXPECT_EQ(ReadAll(out.fd[0]), "Downloaded 13568 |\r\n");
    close(devNull);
  }
}

TEST(TerminalConsole, PipedKeysThenEndOfInput) {
  Pipe in;
  int devNull = open("/dev/null", O_WRONLY);
  platform::TerminalConsole con(in.fd[0], devNull);
  con.Start();  // not a terminal: nothing to change
  EXPECT_FALSE(con.KeyPressed());
  EXPECT_FALSE(con.InputEnded());
  in.Write("a\x1b[B\n");
  in.CloseWrite();
  EXPECT_EQ(con.ReadKey(), 'a');
  EXPECT_EQ(con.ReadKey(), 0);
  EXPECT_EQ(con.ReadKey(), 80);
  EXPECT_TRUE(con.KeyPressed());
  EXPECT_EQ(con.ReadKey(), 13);
  EXPECT_FALSE(con.KeyPressed());
  EXPECT_TRUE(con.InputEnded());
  EXPECT_EQ(con.ReadKey(), 27);
  EXPECT_EQ(con.ReadKey(), 27);
  con.Restore();
  close(devNull);
}

// Bytes that have arrived are keys at the key test, with the pipe kept open: a lone Esc just
// read waits out its pause there and is the key Esc, never "no key"; a whole sequence is its
// extended key.
TEST(TerminalConsole, KeyTestOnArrivedBytes) {
  struct Case {
    const char* bytes;
    std::vector<uint8_t> keys;
  } cases[] = {
      {"\x1b", {27}},
      {"\x1b[A", {0, 72}},
      {"x\x1b", {'x', 27}},
      {"\x1b\x1b", {27, 27}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    Pipe in;
    int devNull = open("/dev/null", O_WRONLY);
    platform::TerminalConsole con(in.fd[0], devNull);
    in.Write(c.bytes);
    for (uint8_t key : c.keys) {
      EXPECT_TRUE(con.KeyPressed());
      EXPECT_EQ(con.ReadKey(), key);
    }
    EXPECT_FALSE(con.KeyPressed());
    EXPECT_FALSE(con.InputEnded());
    close(devNull);
  }
}

TEST(TerminalConsole, LoneEscFromAPipeAtItsEnd) {
  Pipe in;
  int devNull = open("/dev/null", O_WRONLY);
  platform::TerminalConsole con(in.fd[0], devNull);
  in.Write("\x1b");
  EXPECT_EQ(con.ReadKey(), 27);  // after the pause
  in.CloseWrite();
  EXPECT_EQ(con.ReadKey(), 27);
  EXPECT_TRUE(con.InputEnded());
  close(devNull);
}

TEST(TerminalConsole, DevNullHasNoKeys) {
  int in = open("/dev/null", O_RDONLY);
  int out = open("/dev/null", O_WRONLY);
  platform::TerminalConsole con(in, out);
  con.Start();
  EXPECT_FALSE(con.KeyPressed());
  EXPECT_TRUE(con.InputEnded());
  EXPECT_EQ(con.ReadKey(), 27);
  close(in);
  close(out);
}

// Keys nobody has read yet, or a stdin at its end, must not wake the program's other waits:
// a wait of 30 ms really waits (its loop would otherwise spin on the readable stdin).
TEST(TerminalConsole, UnreadOrEndedInputLeavesOtherWaitsAlone) {
  Pipe in;
  int devNull = open("/dev/null", O_WRONLY);
  platform::TerminalConsole con(in.fd[0], devNull);
  auto waited = [] {
    uint64_t start = platform::Time().NowUs();
    platform::IdleUntilMs(platform::GetTickCount() + 30);
    return platform::Time().NowUs() - start;
  };
  in.Write("abc");
  EXPECT_GE(waited(), 25000u) << "unread keys";
  EXPECT_EQ(con.ReadKey(), 'a');
  in.CloseWrite();
  EXPECT_EQ(con.ReadKey(), 'b');
  EXPECT_EQ(con.ReadKey(), 'c');
  EXPECT_EQ(con.ReadKey(), 27);
  EXPECT_GE(waited(), 25000u) << "ended input";
  close(devNull);
}

// The first console write that fails (here a pipe whose reader has gone) halts the run through
// its exit procedures with 141; a hang-up caught before it halts with its own 129, since the
// write failed because of it. Writes on the way out fail quietly.
TEST(TerminalConsole, AFailedWriteHaltsThroughTheExitProcedures) {
  struct Halted {
    int code;
  };
  SavedSignals saved;
  signal(SIGPIPE, SIG_IGN);  // as the program has it: the write fails instead
  const struct {
    const char* what;
    int caught;  // a signal recorded before the write, 0 for none
    int code;
  } cases[] = {
      {"the reader has gone", 0, 141},
      {"a hang-up came first", SIGHUP, 128 + SIGHUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pipe out;
    out.CloseRead();
    int devNull = open_devnull();
    platform::TerminalConsole con(devNull, out.fd[1]);
    platform::ClearExitChain();
    int procsRun = 0;
    platform::AddExitProc([&] {
      ++procsRun;
      con.WriteText("on the way out");  // fails as well, and halts no more
      con.LineEnd();
    });
    if (c.caught != 0) platform::RaiseSignalForTest(c.caught);
    int code = -1;
    {
      platform::ScopedHaltHandler haltHandler([](int h) { throw Halted{h}; });
      con.WriteText("Downloaded 256");
      try {
        con.LineEnd();
      } catch (const Halted& h) {
        code = h.code;
      }
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(procsRun, 1);
    platform::ClearExitChain();
    close(devNull);
  }
}

class PtyConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &original_), 0);
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    close(slave_);
  }
  termios Mode() {
    termios t{};
    EXPECT_EQ(tcgetattr(slave_, &t), 0);
    return t;
  }
  static bool Same(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
  }
  int master_ = -1;
  int slave_ = -1;
  termios original_{};
};

TEST_F(PtyConsole, RawWhileRunningThenRestored) {
  {
    platform::TerminalConsole con(slave_, slave_);
    con.Start();
    termios raw = Mode();
    EXPECT_EQ(raw.c_lflag & ICANON, 0u);
    EXPECT_EQ(raw.c_lflag & ECHO, 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u);  // Ctrl-C still raises SIGINT
    EXPECT_EQ(raw.c_cc[VINTR], original_.c_cc[VINTR]);
    EXPECT_FALSE(Same(raw, original_));

    ASSERT_EQ(write(master_, "q\x1b[A", 4), 4);
    EXPECT_EQ(con.ReadKey(), 'q');
    EXPECT_EQ(con.ReadKey(), 0);
    EXPECT_EQ(con.ReadKey(), 72);
    EXPECT_FALSE(con.KeyPressed());
    EXPECT_FALSE(con.InputEnded());
    con.WriteText("\x1b");
    con.LineEnd();
    EXPECT_EQ(ReadAll(master_).find('\x1b'), std::string::npos);  // no echo, the Esc a glyph

    con.Restore();
    EXPECT_TRUE(Same(Mode(), original_));
    con.Restore();
    EXPECT_TRUE(Same(Mode(), original_));
    con.Start();
    EXPECT_FALSE(Same(Mode(), original_));
  }
  // Going away restores too.
  EXPECT_TRUE(Same(Mode(), original_));
}

TEST_F(PtyConsole, HangUpEndsTheInput) {
  platform::TerminalConsole con(slave_, slave_);
  con.Start();
  ASSERT_EQ(write(master_, "x", 1), 1);
  EXPECT_EQ(con.ReadKey(), 'x');
  close(master_);
  master_ = -1;
  EXPECT_EQ(con.ReadKey(), 27);
  EXPECT_TRUE(con.InputEnded());
  con.Restore();
}

struct Halted {
  int code;
};

// Ctrl-C while a key is awaited: the run halts through its exit procedures with 128 + 2,
// and the console's procedure has put the terminal back.
TEST_F(PtyConsole, SignalDuringAKeyWaitHaltsAndRestores) {
  platform::TerminalConsole con(slave_, slave_);
  platform::ScopedConsole installed(&con);
  platform::ClearExitChain();
  ConsoleInit();
  EXPECT_FALSE(Same(Mode(), original_));
  platform::ScopedHaltHandler haltHandler([](int code) { throw Halted{code}; });
  platform::RaiseSignalForTest(SIGINT);
  int code = -1;
  try {
    GetKey(true);
  } catch (const Halted& h) {
    code = h.code;
  }
  EXPECT_EQ(code, 128 + SIGINT);
  EXPECT_TRUE(Same(Mode(), original_));
  platform::ClearExitChain();
}

}  // namespace
