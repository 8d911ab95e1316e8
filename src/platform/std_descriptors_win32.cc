// A program started without standard handles (from a service, or with one closed) gets the NUL
// device in their place, so that nothing the program opens later takes their numbers.
#include <fcntl.h>
#include <io.h>

#include "platform/std_descriptors.h"

namespace platform {

void OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) >= 0) continue;
    int nul = _open("NUL", (fd == 0 ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
    if (nul < 0) continue;
    if (nul != fd) {
      _dup2(nul, fd);
      _close(nul);
    }
  }
}

}  // namespace platform
