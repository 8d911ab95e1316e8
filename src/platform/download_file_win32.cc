// The download file on Windows. A file handle is binary by nature (no text-mode translation
// of 0x0A), others may read the file while it grows but none may write it (the one-download
// lock), and FlushFileBuffers puts it on the disk at the end. The file system matches the
// name in any case itself; the name it holds is the one shown.
#include <windows.h>

#include <cstring>

#include "platform/download_file.h"
#include "platform/exit_chain.h"
#include "platform/system_error_win32.h"

namespace platform {
namespace {

constexpr char kNewName[] = "Download.raw";

struct OpenFile {
  HANDLE h = INVALID_HANDLE_VALUE;
  std::string name;
  uint8_t buffer[kDownloadBufferSize];
  int used = 0;
  int exitHandle = 0;
};

OpenFile g_file;

std::string Reason(const char* what, const std::string& name, DWORD err) {
  return std::string("cannot ") + what + " " + name + ": " + SystemErrorText(err);
}

std::string Reason(const char* what, const std::string& name, const char* why) {
  return std::string("cannot ") + what + " " + name + ": " + why;
}

// The name of an existing download.raw in any case, as the directory holds it, or "".
std::string FindExisting(DWORD* attributes) {
  WIN32_FIND_DATAA found;
  HANDLE f = FindFirstFileA(kNewName, &found);
  if (f == INVALID_HANDLE_VALUE) return std::string();
  FindClose(f);
  *attributes = found.dwFileAttributes;
  return found.cFileName;
}

// Writes the whole buffer; 0 or the system's error. After a failure the buffer keeps only
// what did not reach the file, so trying again never writes a byte twice.
DWORD WriteOut() {
  int done = 0;
  DWORD err = 0;
  while (done < g_file.used) {
    DWORD n = 0;
    if (!WriteFile(g_file.h, g_file.buffer + done, static_cast<DWORD>(g_file.used - done), &n,
                   nullptr)) {
      err = GetLastError();
      break;
    }
    if (n == 0) {
      err = ERROR_DISK_FULL;
      break;
    }
    done += static_cast<int>(n);
  }
  std::memmove(g_file.buffer, g_file.buffer + done, static_cast<size_t>(g_file.used - done));
  g_file.used -= done;
  return err;
}

// Closes without reporting: the halt path.
void CloseAtExit() {
  g_file.exitHandle = 0;
  if (g_file.h == INVALID_HANDLE_VALUE) return;
  WriteOut();
  FlushFileBuffers(g_file.h);
  CloseHandle(g_file.h);
  g_file.h = INVALID_HANDLE_VALUE;
}

constexpr DWORD kNotRegular =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;

}  // namespace

bool DownloadFileOpen(std::string* error) {
  if (g_file.h != INVALID_HANDLE_VALUE) DownloadFileClose(nullptr);
  DWORD attributes = 0;
  std::string name = FindExisting(&attributes);
  const bool existing = !name.empty();
  const char* what = existing ? "open" : "create";
  if (!existing) name = kNewName;
  if (existing && (attributes & kNotRegular) != 0) {
    if (error) *error = Reason(what, name, "not a regular file");
    return false;
  }
  // CREATE_NEW: a file that appeared since the look never loses its content. A reparse point
  // is opened as itself, never followed.
  HANDLE h = CreateFileA(name.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                         existing ? OPEN_EXISTING : CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = Reason(what, name, GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK ||
      (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & kNotRegular) != 0)) {
    CloseHandle(h);
    if (error) *error = Reason(what, name, "not a regular file");
    return false;
  }
  g_file.h = h;
  g_file.name = name;
  g_file.used = 0;
  g_file.exitHandle = AddExitProc(CloseAtExit);
  return true;
}

bool DownloadFileWrite(const uint8_t* bytes, int n, std::string* error) {
  if (g_file.h == INVALID_HANDLE_VALUE || n < 0 || n > kDownloadBufferSize) {
    if (error)
      *error = Reason("write", g_file.name.empty() ? kNewName : g_file.name, ERROR_INVALID_HANDLE);
    return false;
  }
  if (g_file.used + n > kDownloadBufferSize) {
    DWORD err = WriteOut();
    if (err != 0) {
      if (error) *error = Reason("write", g_file.name, err);
      return false;
    }
  }
  std::memcpy(g_file.buffer + g_file.used, bytes, static_cast<size_t>(n));
  g_file.used += n;
  return true;
}

bool DownloadFileClose(std::string* error) {
  if (g_file.h == INVALID_HANDLE_VALUE) return true;
  if (g_file.exitHandle != 0) RemoveExitProc(g_file.exitHandle);
  g_file.exitHandle = 0;
  DWORD err = WriteOut();
  const char* what = "write";
  if (err == 0 && !FlushFileBuffers(g_file.h)) {
    err = GetLastError();
    what = "sync";
  }
  if (!CloseHandle(g_file.h) && err == 0) {
    err = GetLastError();
    what = "close";
  }
  g_file.h = INVALID_HANDLE_VALUE;
  g_file.used = 0;
  if (err != 0 && error) *error = Reason(what, g_file.name, err);
  return err == 0;
}


}  // namespace platform
