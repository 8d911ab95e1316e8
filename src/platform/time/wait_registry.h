// The descriptors that the real idle wait watches: open lines, the keyboard, sockets.
#pragma once
#include <cstdint>

namespace platform {

// Watches fd for the poll() events given (POLLIN and the like). Watching an fd again replaces
// its events; events 0 watches for a hang-up alone (a line holding bytes not yet taken).
// Changing the events of a watched fd is cheap: a line may do it on every byte.
void WatchFd(int fd, short events);
// Stops watching fd, at once: it may be closed next, and its number be another file's.
void UnwatchFd(int fd);
// True once poll() has reported hang-up or error for fd. Such an fd is no longer polled, so a
// dead line cannot make the idle wait spin; its reads simply find nothing from then on.
bool FdHungUp(int fd);

// A line that can wait for its input by reading it (one system call a wake-up instead of a
// wait and a read): while fd is the only descriptor watched for input and the deadline is at
// least spanUs away, the wait calls read(ctx) instead of waiting itself. read returns false
// when it cannot wait now (the wait then waits as usual); otherwise it has waited, at most
// spanUs, ending at once when a byte comes or a signal. One line at a time (POSIX).
void SetWaitingRead(int fd, bool (*read)(void* ctx), void* ctx, uint64_t spanUs);
void ClearWaitingRead(int fd);

// Waits until fd is ready for the poll() events given (or has hung up), a signal comes, or
// timeoutMs pass (-1: no limit); the signal halts the program, as in the idle wait. Only fd
// and the signal pipe are watched, so a busy line cannot make the wait spin. For the console,
// whose writes must not block. False when the time ran out.
bool WaitFdReady(int fd, short events, int timeoutMs = -1);

}  // namespace platform
