// Loaded into one vtset by the lock tests (LD_PRELOAD): a rename or unlink of a lock file's
// name waits 300 ms first, so that of two runs taking over one stale lock this one is always
// the slow one. Only <dlfcn.h> and <time.h>: the system's own declarations of the two calls
// must not meet these.
#include <dlfcn.h>
#include <time.h>

namespace {

bool IsLockName(const char* path) {
  const char prefix[] = "/run/lock/LCK..";
  for (int i = 0; prefix[i] != '\0'; ++i)
    if (path[i] != prefix[i]) return false;
  return true;
}

void Delay(const char* path) {
  if (!IsLockName(path)) return;
  timespec pause{0, 300'000'000};
  nanosleep(&pause, nullptr);
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  Delay(from);
  static auto real = Next<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}

extern "C" int unlink(const char* path) {
  Delay(path);
  static auto real = Next<int (*)(const char*)>("unlink");
  return real(path);
}
