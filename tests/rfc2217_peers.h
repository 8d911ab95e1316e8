// Helpers for the tests that run real programs over RFC 2217: free loopback ports, a wait for a
// port to be listened on, and temporary files.
#pragma once
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace rfc2217_peers {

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
