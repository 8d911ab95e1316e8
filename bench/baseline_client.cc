// The download with the cheapest correct loop, as the floor that vtset's receive path is
// measured against: the same exchange with the unit (enter command mode, then the repeat
// request and one next-block request per accepted block, every block's checksum checked, the
// data appended to the file), one poll() and one read() per wake-up, 5 ticks for each byte.
//
// Usage: baseline_client DEVICE BAUD FILE
// Prints "bytes N cpu_us U" (the processor time of the download loop alone) and exits 0 when
// every block came in whole; 1 otherwise.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint8_t kAck = 0x06;
constexpr uint8_t kEnterCommands = 0x90;
constexpr uint8_t kRepeatBlock = 0x42;
constexpr uint8_t kNextBlock = 0x44;
constexpr int kByteTimeoutMs = 275;  // 5 ticks of 54.925 ms

struct Receiver {
  int fd = -1;
  uint8_t buf[4096];
  size_t head = 0;
  size_t len = 0;

  // The next byte, or -1 after the time-out without one.
  int Next() {
    if (len == 0) {
      pollfd p{fd, POLLIN, 0};
      for (;;) {
        int r = poll(&p, 1, kByteTimeoutMs);
        if (r <= 0) return -1;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
          head = 0;
          len = static_cast<size_t>(n);
          break;
        }
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return -1;
      }
    }
    --len;
    return buf[head++];
  }
};

bool Send(int fd, uint8_t byte) { return write(fd, &byte, 1) == 1; }

speed_t SpeedFor(long baud) {
  switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
  }
}

// The scheduler's count where the system keeps it (as the bench reads vtset's), else rusage.
uint64_t CpuUs() {
  if (FILE* f = std::fopen("/proc/self/schedstat", "r")) {
    unsigned long long ns = 0;
    int got = std::fscanf(f, "%llu", &ns);
    std::fclose(f);
    if (got == 1) return ns / 1000;
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto us = [](const timeval& t) {
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_usec);
  };
  return us(u.ru_utime) + us(u.ru_stime);
}

// The download proper: blocks until the empty one. The data bytes written, or -1. Kept a
// function of its own, so that an instruction count can take it alone.
[[gnu::noinline]] long Download(Receiver& rx, FILE* out) {
  long written = 0;
  uint8_t block[256];
  for (uint8_t request = kRepeatBlock;; request = kNextBlock) {
    if (!Send(rx.fd, request) || rx.Next() != kAck) return -1;
    int seq = rx.Next(), msb = rx.Next(), lsb = rx.Next();
    if (seq < 0 || msb < 0 || lsb < 0) return -1;
    int length = msb * 256 + lsb;
    if (length > 256) return -1;
    unsigned sum = static_cast<unsigned>(seq + msb + lsb);
    for (int i = 0; i < length; ++i) {
      int b = rx.Next();
      if (b < 0) return -1;
      block[i] = static_cast<uint8_t>(b);
      sum += static_cast<unsigned>(b);
    }
    int check = rx.Next();
    if (check < 0 || static_cast<unsigned>(check) != (sum & 0xFF)) return -1;
    if (length == 0) return written;
    if (std::fwrite(block, 1, static_cast<size_t>(length), out) != static_cast<size_t>(length))
      return -1;
    written += length;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: baseline_client DEVICE BAUD FILE\n");
    return 2;
  }
  int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  speed_t speed = SpeedFor(std::atol(argv[2]));
  termios tio{};
  if (fd < 0 || speed == B0 || tcgetattr(fd, &tio) != 0) {
    std::fprintf(stderr, "baseline_client: cannot open %s at %s baud\n", argv[1], argv[2]);
    return 1;
  }
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  tcsetattr(fd, TCSANOW, &tio);
  tcflush(fd, TCIOFLUSH);

  Receiver rx{};
  rx.fd = fd;
  if (!Send(fd, kEnterCommands) || rx.Next() != kAck) {
    std::fprintf(stderr, "baseline_client: the unit did not enter command mode\n");
    return 1;
  }
  FILE* out = std::fopen(argv[3], "ab");
  if (out == nullptr) return 1;
  uint64_t cpuStart = CpuUs();
  long bytes = Download(rx, out);
  uint64_t cpu = CpuUs() - cpuStart;
  if (std::fclose(out) != 0 || bytes < 0) {
    std::fprintf(stderr, "baseline_client: download failed\n");
    return 1;
  }
  std::printf("bytes %ld cpu_us %llu\n", bytes, static_cast<unsigned long long>(cpu));
  return 0;
}
