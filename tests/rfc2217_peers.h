// Helpers for the tests that run real programs over RFC 2217: a child process with its output
// read back, free loopback ports, and a wait for a port to be listened on.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace rfc2217_peers {

// A program started with its stdout (and stderr, unless a file is given for it) on a pipe that
// the test reads; stdin is a pipe the test holds open, so no key ever arrives.
class Process {
 public:
  Process(const std::string& binary, std::vector<std::string> args,
          const std::string& stderrFile = "") {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      if (stderrFile.empty()) {
        dup2(out[1], 2);
      } else {
        int e = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (e >= 0) dup2(e, 2);
      }
      for (int fd : {out[0], out[1], in[0], in[1]}) close(fd);
      std::vector<char*> argv{const_cast<char*>(binary.c_str())};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(binary.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    close(in[0]);
    out_ = out[0];
    in_ = in[1];
  }
  ~Process() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (in_ >= 0) close(in_);
  }

  bool Started() const { return pid_ > 0; }

  // Reads output until it holds text, the output ends, or ms pass.
  bool WaitForOutput(const std::string& text, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (output_.find(text) == std::string::npos) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      end - std::chrono::steady_clock::now())
                                      .count());
      pollfd p{out_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) return false;
      char buf[4096];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      output_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  // The first line of output, without its line end ("" when none came within ms).
  std::string FirstLine(int ms = 5000) {
    WaitForOutput("\n", ms);
    size_t nl = output_.find('\n');
    return nl == std::string::npos ? "" : output_.substr(0, nl);
  }

  // Waits for the program to end by itself within ms: its exit status, or -1 (then killed).
  int Wait(int ms) {
    WaitForOutput(std::string("\x01", 1), ms);  // reads to the end of output
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      poll(nullptr, 0, 10);
    }
    return -1;
  }

  // SIGTERM and the end.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  const std::string& Output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  std::string output_;
};

// A loopback port that nobody listens on at this moment.
inline int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Waits until something listens on 127.0.0.1:port, without connecting to it (a probe would
// take the server's one connection).
inline bool WaitListening(int port, int ms = 5000) {
  char want[32];
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  for (int waited = 0; waited < ms; waited += 20) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    while (std::getline(tcp, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (local == want && state == "0A") return true;
    }
    poll(nullptr, 0, 20);
  }
  return false;
}

inline bool Installed(const char* path) { return access(path, X_OK) == 0; }

// A fresh file name in the test's temporary directory, ending in extension (ser2net takes a
// config file for YAML only by its ".yaml").
inline std::string TempPath(const std::string& stem, const std::string& extension = "") {
  static int counter = 0;
  return testing::TempDir() + "/" + stem + "-" + std::to_string(getpid()) + "-" +
         std::to_string(++counter) + extension;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace rfc2217_peers
