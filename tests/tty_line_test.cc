// The tty line on a pseudo-terminal: held, the line is ours alone; closed, it is free again,
// for a program without privileges too.
#include "platform/line/tty_line.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Opens path in a child without privileges (root drops to nobody, as TIOCEXCL does not bind
// root); the errno of the open, or 0.
int UnprivilegedOpenError(const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    _exit(fd >= 0 ? 0 : errno);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TtyLine, HeldItIsOursAloneClosedItIsFreeForTheNextProgram) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  close(slave);  // only the master stays, as with the simulated unit
  std::string path = name;
  chmod(name, 0666);

  std::string error;
  auto line = platform::OpenTtyLine(path, &error);
  ASSERT_NE(line, nullptr) << error;
  EXPECT_EQ(platform::OpenTtyLine(path, &error), nullptr);
  EXPECT_EQ(UnprivilegedOpenError(path), EBUSY);

  line.reset();
  EXPECT_EQ(UnprivilegedOpenError(path), 0);
  auto again = platform::OpenTtyLine(path, &error);
  EXPECT_NE(again, nullptr) << error;
  again.reset();
  close(master);
}

}  // namespace
