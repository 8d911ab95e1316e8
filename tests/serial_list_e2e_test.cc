// vtset --list against a made-up machine: a /sys/class/tty and a /dev of the test's own, in
// a private mount namespace (as root, as CI runs). The machine's own are never looked at.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e_program.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text << "\n";
}

void Link(const fs::path& link, const std::string& target) {
  fs::create_directories(link.parent_path());
  fs::create_directory_symlink(target, link);
}

// Two USB adapters on one driver, numbered so that 10 must come after 2; an ACM device with
// only a product name; a ttyS with a UART and one without; and names that are no port.
void MachineWithAdapters() {
  const fs::path tty = "/sys/class/tty";
  const fs::path usb = tty / ".devices/usb1/1-1";
  Write(usb / "product", "USB Serial");
  Write(usb / "manufacturer", "Example");
  for (const char* n : {"ttyUSB0", "ttyUSB2", "ttyUSB10"}) {
    fs::create_directories(usb / "1-1:1.0" / n);
    Link(usb / "1-1:1.0" / n / "driver", "../../../../.drivers/usbserial_a");
    Link(tty / n / "device", std::string("../.devices/usb1/1-1/1-1:1.0/") + n);
  }
  const fs::path acm = tty / ".devices/usb2/2-1";
  Write(acm / "product", "Unit Console");
  fs::create_directories(acm / "2-1:1.0");
  Link(acm / "2-1:1.0/driver", "../../../.drivers/cdc_acm");
  Link(tty / "ttyACM0/device", "../.devices/usb2/2-1/2-1:1.0");
  const fs::path pnp = tty / ".devices/pnp/00:01";
  fs::create_directories(pnp / "00:01:0.0");
  Link(pnp / "driver", "../../../.drivers/serial");
  Link(pnp / "00:01:0.0/driver", "../../../../.drivers/port");  // the serial core's own
  Write(tty / "ttyS0/type", "4");
  Link(tty / "ttyS0/device", "../.devices/pnp/00:01/00:01:0.0");
  Write(tty / "ttyS1/type", "0");  // no UART behind it
  fs::create_directories(tty / "tty0");
  fs::create_directories(tty / "ttyUSB");
  fs::create_directories(tty / "ttyS2x");
  fs::create_directories("/dev/serial/by-id");
  Write("/dev/ttyUSB0", "");
  fs::create_symlink("../../ttyUSB0", "/dev/serial/by-id/usb-Example_USB_Serial_A1-if00-port0");
  fs::create_symlink("../../ttyUSB9", "/dev/serial/by-id/usb-gone-if00-port0");  // dangling
}

void EmptyMachine() {}

// Runs vtset --list with its own /sys/class/tty and /dev, built by `make`: the exit status
// and the output.
int ListIn(const std::function<void()>& make, std::string* out) {
  int p[2];
  if (pipe(p) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    if (unshare(CLONE_NEWNS) != 0) _exit(errno == EPERM ? 119 : 120);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("vtset-test", "/sys/class/tty", "tmpfs", 0, nullptr) != 0 ||
        mount("vtset-test", "/dev", "tmpfs", 0, nullptr) != 0)
      _exit(120);
    try {
      make();
    } catch (...) {
      _exit(121);
    }
    dup2(p[1], 1);
    dup2(p[1], 2);
    execl(VtsetProgram().c_str(), VtsetProgram().c_str(), "--list", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(p[1]);
  char buf[4096];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) out->append(buf, static_cast<size_t>(n));
  close(p[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(VtsetBinary, ListShowsTheSerialDevicesFromById) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  const struct {
    const char* name;
    void (*make)();
    const char* text;
  } cases[] = {
      {"adapters", MachineWithAdapters,
       "/dev/serial/by-id/usb-Example_USB_Serial_A1-if00-port0 -> /dev/ttyUSB0\n"
       "/dev/serial/by-id/usb-gone-if00-port0 -> (nothing)\n"
       "/dev/ttyUSB0 usbserial_a, Example USB Serial\n"
       "/dev/ttyUSB2 usbserial_a, Example USB Serial\n"
       "/dev/ttyUSB10 usbserial_a, Example USB Serial\n"
       "/dev/ttyACM0 cdc_acm, Unit Console\n"
       "/dev/ttyS0   serial\n"},
      {"none", EmptyMachine, "No serial devices found.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    int code = ListIn(c.make, &out);
    if (code == 119) GTEST_SKIP() << "no mount namespace here (root without the right to make one)";
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(out, c.text);
  }
}

}  // namespace
