// The real vtset against vtsim on a pseudo-terminal: a whole "?" run, as a new user runs it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Starts a program with stdin and stdout on pipes that the caller holds.
struct Child {
  pid_t pid = -1;
  int in = -1;   // its stdin
  int out = -1;  // its stdout and stderr

  explicit Child(std::vector<std::string> argv) {
    int i[2], o[2];
    if (pipe(i) != 0 || pipe(o) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, i[0], 0);
    posix_spawn_file_actions_adddup2(&fa, o[1], 1);
    posix_spawn_file_actions_adddup2(&fa, o[1], 2);
    posix_spawn_file_actions_addclose(&fa, i[1]);
    posix_spawn_file_actions_addclose(&fa, o[0]);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(i[0]);
    close(o[1]);
    in = i[1];
    out = o[0];
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (in >= 0) close(in);
    if (out >= 0) close(out);
  }

  // Reads until the output holds `text` (empty: until the end of output) or ms have passed.
  bool ReadUntil(std::string& output, const std::string& text, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (text.empty() || output.find(text) == std::string::npos) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      end - std::chrono::steady_clock::now())
                                      .count());
      pollfd p{out, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) return false;
      char buf[4096];
      ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) return text.empty();
      output.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  int Wait() {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// The output as a terminal shows it: a carriage return goes back to column 1, a line end to
// the next row. Cells are UTF-8 characters.
std::vector<std::string> Render(const std::string& output) {
  std::vector<std::vector<std::string>> rows(1);
  size_t row = 0, col = 0;
  for (size_t i = 0; i < output.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(output[i]);
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      if (++row == rows.size()) rows.emplace_back();
    } else {
      std::string cell(1, output[i]);
      while (i + 1 < output.size() && (static_cast<unsigned char>(output[i + 1]) & 0xC0) == 0x80)
        cell += output[++i];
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
  return text;
}

std::string Field(const std::string& label, const std::string& value) {
  std::string row = "|" + std::string(27 - label.size(), ' ') + label + value;
  return row + std::string(71 - row.size(), ' ') + "|";
}

TEST(RunE2e, StatusReportAgainstVtsim) {
  if (std::string(VTSIM_BINARY).empty()) GTEST_SKIP() << "vtsim is not built";
  Child sim({VTSIM_BINARY});
  ASSERT_GT(sim.pid, 0);
  std::string simOut;
  ASSERT_TRUE(sim.ReadUntil(simOut, "\n", 5000)) << simOut;
  std::string pty = simOut.substr(0, simOut.find('\n'));

  Child vtset({VTSET_BINARY, pty, "9600", "?"});
  ASSERT_GT(vtset.pid, 0);
  std::string output;
  // A pseudo-terminal has no modem lines: a key cuts the handshake wait short.
  ASSERT_TRUE(vtset.ReadUntil(output, "Waiting for DSR and CTS", 5000)) << output;
  ASSERT_EQ(write(vtset.in, "x", 1), 1);
  vtset.ReadUntil(output, "", 15000);
  EXPECT_EQ(vtset.Wait(), 0) << output;

  std::vector<std::string> rows = Render(output);
  std::vector<std::string> box = {
      "/-Status" + std::string(63, '-') + "\\",
      Field("PC Baud : ", "9600"),
      Field("Data Source : ", "9600,8N"),
      Field("Data Option : ", "8-bit (binary)"),
      Field("ID : ", "KELDRIM Vantorel V1.14"),
      Field("Serial : ", "VT-004711"),
      Field("Data Pin : ", "OPEN"),
      Field("Status : ", ""),
      Field("Default : ", "Packet mode (standard)"),
      Field("Used Bytes : ", "0"),
      "\\" + std::string(70, '-') + "/",
      "Commands are now disabled",
  };
  auto top = std::find(rows.begin(), rows.end(), box[0]);
  ASSERT_NE(top, rows.end()) << output;
  ASSERT_GE(static_cast<size_t>(rows.end() - top), box.size());
  EXPECT_EQ(std::vector<std::string>(top, top + box.size()), box) << output;
}

}  // namespace
