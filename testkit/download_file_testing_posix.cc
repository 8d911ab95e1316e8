/*
 * Answers from /proc/self/fd whether this process holds Download.raw open, comparing device and
 * inode so that the path it was opened by does not matter.
 */
#include "testkit/download_file_testing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>

namespace platform {

bool DownloadFileIsOpen() {
  struct stat file {};
  if (stat("Download.raw", &file) != 0) return false;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return false;
  bool open = false;
  int listing = dirfd(fds);
  while (dirent* e = readdir(fds)) {
    int fd = std::atoi(e->d_name);
    // "." and ".." would parse as descriptor 0, hence the digit test.
    if (e->d_name[0] < '0' || e->d_name[0] > '9' || fd == listing) continue;
    struct stat held {};
    if (fstat(fd, &held) == 0 && held.st_dev == file.st_dev && held.st_ino == file.st_ino)
      open = true;
  }
  closedir(fds);
  return open;
}

}  // namespace platform
