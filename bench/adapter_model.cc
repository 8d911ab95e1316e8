// A USB serial adapter's modem lines over a pseudo-terminal, loaded with LD_PRELOAD.
//
// A pseudo-terminal has no modem lines and refuses TIOCMGET at once. A USB adapter's driver
// answers TIOCMGET, TIOCMBIS and TIOCMBIC with a control transfer, a bus round trip of about
// a millisecond. This library answers those three on a pseudo-terminal slave after the delay
// in VTSET_ADAPTER_DELAY_US (0 when unset), with DSR, CTS and DCD active and the outputs as
// last switched; every other call goes to the kernel. When VTSET_ADAPTER_COUNT_FILE names a
// file, the number of TIOCMGET calls answered so far is kept there as 8 bytes (a 64-bit count
// in the machine's order), mapped, so that counting costs no system call and survives _exit.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using IoctlFn = int (*)(int, unsigned long, ...);

long g_delayUs = -1;
int g_outputs = TIOCM_DTR | TIOCM_RTS;
uint64_t g_noCount = 0;
uint64_t* g_reads = nullptr;

void CountRead() {
  if (g_reads == nullptr) {
    g_reads = &g_noCount;
    if (const char* path = std::getenv("VTSET_ADAPTER_COUNT_FILE")) {
      int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0 && ftruncate(fd, sizeof(uint64_t)) == 0) {
        void* m = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (m != MAP_FAILED) g_reads = static_cast<uint64_t*>(m);
      }
      if (fd >= 0) close(fd);
    }
  }
  ++*g_reads;
}

// Slaves of the Unix 98 pseudo-terminals: character devices of majors 136 to 143.
bool IsPtySlave(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  unsigned major = ::major(st.st_rdev);
  return major >= 136 && major <= 143;
}

void BusRoundTrip() {
  if (g_delayUs < 0) {
    const char* d = std::getenv("VTSET_ADAPTER_DELAY_US");
    g_delayUs = d ? std::atol(d) : 0;
  }
  if (g_delayUs <= 0) return;
  timespec ts{g_delayUs / 1000000, (g_delayUs % 1000000) * 1000};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  static IoctlFn real = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
  bool modem = request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC;
  if (!modem || arg == nullptr || !IsPtySlave(fd)) return real(fd, request, arg);
  BusRoundTrip();
  int* bits = static_cast<int*>(arg);
  if (request == TIOCMGET) {
    CountRead();
    *bits = g_outputs | TIOCM_DSR | TIOCM_CTS | TIOCM_CAR;
  } else if (request == TIOCMBIS) {
    g_outputs |= *bits & (TIOCM_DTR | TIOCM_RTS);
  } else {
    g_outputs &= ~(*bits & (TIOCM_DTR | TIOCM_RTS));
  }
  return 0;
}
