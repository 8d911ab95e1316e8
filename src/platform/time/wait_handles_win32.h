// Windows only: what the idle wait waits on besides its timer and the console control event.
//
// A serial handle opened without overlapped I/O cannot be waited on, nor can a socket without
// an event of its own: such a line is watched with WatchFd under an id of its own, and while
// one is watched a wait with a deadline passes every millisecond to let the caller look at it.
// A wait with no deadline (a key read) waits for its handles alone.
#pragma once

namespace platform {

void WatchHandle(void* handle);  // a waitable HANDLE: console input, a key reader's event
void UnwatchHandle(void* handle);
// An id for WatchFd that no other line has.
int NewPolledLineId();

}  // namespace platform
