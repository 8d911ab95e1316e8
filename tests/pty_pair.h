// One pseudo-terminal for the tests: the test holds the master side, the program under test
// opens the slave by its path (and is the only one to hold the slave).
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

struct Pty {
  Pty() {
    int slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    path = name;
    close(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    if (master >= 0) close(master);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  void Send(const std::vector<uint8_t>& bytes) const {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Everything that arrives on the master within the time, up to `want` bytes.
  std::vector<uint8_t> Receive(size_t want, int ms = 2000) const {
    std::vector<uint8_t> got;
    while (got.size() < want) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) break;
      uint8_t buf[512];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  }
  // A master reads its slave's settings.
  termios Termios() const {
    termios t{};
    tcgetattr(master, &t);
    return t;
  }
  speed_t Speed() const {
    termios t = Termios();
    return cfgetospeed(&t);
  }

  int master = -1;
  std::string path;
};
