#include "platform/download_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/exit_chain.h"
#include "platform/output_file.h"
#include "platform/output_registry.h"

namespace platform {
namespace {

constexpr char kNewName[] = "Download.raw";

struct OpenFile {
  OutputFile out;
  int fd = -1;  // out's descriptor while it is open
  std::string name;
  int64_t sizeAtOpen = -1;
  int exitHandle = 0;
};

OpenFile g_file;

std::string Reason(const char* what, const std::string& name, int err) {
  return std::string("cannot ") + what + " " + name + ": " + std::strerror(err);
}

// The name the download goes to: "Download.raw" if it is there; otherwise "DOWNLOAD.RAW",
// then "download.raw", then any other spelling in byte order of the names. The first that is
// there is the file, whatever it is. "" when none is.
std::string FindExisting() {
  struct stat st;
  for (const char* name : {"Download.raw", "DOWNLOAD.RAW", "download.raw"})
    if (lstat(name, &st) == 0) return name;
  DIR* dir = opendir(".");
  if (dir == nullptr) return std::string();
  std::vector<std::string> others;
  while (dirent* entry = readdir(dir))
    if (strcasecmp(entry->d_name, kNewName) == 0) others.push_back(entry->d_name);
  closedir(dir);
  if (others.empty()) return std::string();
  return *std::min_element(others.begin(), others.end());
}

// Writes all n bytes; 0 or the system's error number.
int WriteAll(const uint8_t* bytes, int n) {
  int done = 0;
  while (done < n) {
    ssize_t w = write(g_file.fd, bytes + done, static_cast<size_t>(n - done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return w < 0 ? errno : ENOSPC;
    done += static_cast<int>(w);
  }
  return 0;
}

// Closes without reporting: the halt path. Every accepted block is on the disk already.
void CloseAtExit() {
  g_file.exitHandle = 0;
  g_file.out.Close(nullptr);
  g_file.fd = -1;
}

}  // namespace

bool DownloadFileOpen(std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (g_file.fd >= 0) DownloadFileClose(nullptr);
  std::string name = FindExisting();
  if (name.empty()) name = kNewName;
  // Never through a link, never blocking, a regular file only, and not the trace or the
  // report (which may have made the name since the command line was read).
  if (!g_file.out.Open(name, OutputUse::kDownload, error)) return false;
  int fd = static_cast<int>(g_file.out.Native());
  // One download per file: a second run into the same file would interleave its blocks.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *error = errno == EWOULDBLOCK ? name + " is in use by another run"
                                  : Reason("lock", name, errno);
    g_file.out.Close(nullptr);
    return false;
  }
  struct stat opened {};
  g_file.sizeAtOpen = fstat(fd, &opened) == 0 ? static_cast<int64_t>(opened.st_size) : -1;
  g_file.fd = fd;
  g_file.name = name;
  g_file.exitHandle = AddExitProc(CloseAtExit);
  return true;
}

bool DownloadFileExisting(FileId* id, std::string* name) {
  *name = FindExisting();
  struct stat st;
  if (name->empty() || lstat(name->c_str(), &st) != 0) return false;
  *id = FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

bool DownloadFileWrite(const uint8_t* bytes, int n, std::string* error) {
  if (g_file.fd < 0 || n < 0 || n > kDownloadBufferSize) {
    if (error) *error = Reason("write", g_file.name.empty() ? kNewName : g_file.name, EBADF);
    return false;
  }
  // Written at once, so that what the progress row counts is in the file even if the
  // program is killed. A block that does not go whole is taken back whole.
  off_t before = lseek(g_file.fd, 0, SEEK_END);
  int err = WriteAll(bytes, n);
  if (err == 0) return true;
  if (before >= 0) {
    while (ftruncate(g_file.fd, before) != 0 && errno == EINTR) {
    }
  }
  if (error) *error = Reason("write", g_file.name, err);
  return false;
}

const std::string& DownloadFileName() { return g_file.name; }
int64_t DownloadFileSizeAtOpen() { return g_file.sizeAtOpen; }

bool DownloadFileClose(std::string* error) {
  if (g_file.fd < 0) return true;
  if (g_file.exitHandle != 0) RemoveExitProc(g_file.exitHandle);
  g_file.exitHandle = 0;
  g_file.fd = -1;
  return g_file.out.Close(error);
}

}  // namespace platform
