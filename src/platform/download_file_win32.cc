// The download file on Windows. A file handle is binary by nature (no text-mode translation
// of 0x0A), others may read the file while it grows but none may write it (the one-download
// lock), each block is written as it is handed over (and cut off again when it does not go
// whole), and FlushFileBuffers puts it on the disk at the end. The file system matches the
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
  int exitHandle = 0;
};

OpenFile g_file;

std::string Reason(const char* what, const std::string& name, DWORD err) {
  return std::string("cannot ") + what + " " + name + ": " + SystemErrorText(err);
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

// Writes all n bytes at the file's end; 0 or the system's error.
DWORD WriteAll(const uint8_t* bytes, int n) {
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(g_file.h, zero, nullptr, FILE_END)) return GetLastError();
  int done = 0;
  while (done < n) {
    DWORD w = 0;
    if (!WriteFile(g_file.h, bytes + done, static_cast<DWORD>(n - done), &w, nullptr))
      return GetLastError();
    if (w == 0) return ERROR_DISK_FULL;
    done += static_cast<int>(w);
  }
  return 0;
}

// Closes without reporting: the halt path. Every accepted block is in the file already.
void CloseAtExit() {
  g_file.exitHandle = 0;
  if (g_file.h == INVALID_HANDLE_VALUE) return;
  FlushFileBuffers(g_file.h);
  CloseHandle(g_file.h);
  g_file.h = INVALID_HANDLE_VALUE;
}

constexpr DWORD kNotRegular =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;

// Why a name that is there is not a file to append to, in the words the other systems use (a
// reparse point is Windows' symbolic link or junction).
std::string NotRegular(const std::string& name, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return name + " is a symbolic link";
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return name + " is a directory";
  return name + " is not a regular file";
}

}  // namespace

bool DownloadFileOpen(std::string* error) {
  if (g_file.h != INVALID_HANDLE_VALUE) DownloadFileClose(nullptr);
  DWORD attributes = 0;
  std::string name = FindExisting(&attributes);
  const bool existing = !name.empty();
  const char* what = existing ? "open" : "create";
  if (!existing) name = kNewName;
  if (existing && (attributes & kNotRegular) != 0) {
    if (error) *error = NotRegular(name, attributes);
    return false;
  }
  // CREATE_NEW: a file that appeared since the look never loses its content. A reparse point
  // is opened as itself, never followed.
  // GENERIC_WRITE: a block that does not go whole is cut off again (SetEndOfFile needs it);
  // every write seeks to the end first, and no one else may write meanwhile.
  HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         existing ? OPEN_EXISTING : CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    // Write sharing denied is the one-download lock: another run has the file.
    if (error)
      *error = err == ERROR_SHARING_VIOLATION ? name + " is in use by another run"
                                              : Reason(what, name, err);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool disk = GetFileType(h) == FILE_TYPE_DISK;
  if (!disk || (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & kNotRegular) != 0)) {
    CloseHandle(h);
    if (error) *error = NotRegular(name, disk ? info.dwFileAttributes : FILE_ATTRIBUTE_DEVICE);
    return false;
  }
  g_file.h = h;
  g_file.name = name;
  g_file.exitHandle = AddExitProc(CloseAtExit);
  return true;
}

bool DownloadFileWrite(const uint8_t* bytes, int n, std::string* error) {
  if (g_file.h == INVALID_HANDLE_VALUE || n < 0 || n > kDownloadBufferSize) {
    if (error)
      *error = Reason("write", g_file.name.empty() ? kNewName : g_file.name, ERROR_INVALID_HANDLE);
    return false;
  }
  // Written at once, so that what the progress row counts is in the file; a block that does
  // not go whole is taken back whole.
  LARGE_INTEGER before{};
  bool sized = GetFileSizeEx(g_file.h, &before) != 0;
  DWORD err = WriteAll(bytes, n);
  if (err == 0) return true;
  if (sized && SetFilePointerEx(g_file.h, before, nullptr, FILE_BEGIN)) SetEndOfFile(g_file.h);
  if (error) *error = Reason("write", g_file.name, err);
  return false;
}

bool DownloadFileClose(std::string* error) {
  if (g_file.h == INVALID_HANDLE_VALUE) return true;
  if (g_file.exitHandle != 0) RemoveExitProc(g_file.exitHandle);
  g_file.exitHandle = 0;
  DWORD err = 0;
  const char* what = "sync";
  if (!FlushFileBuffers(g_file.h)) err = GetLastError();
  if (!CloseHandle(g_file.h) && err == 0) {
    err = GetLastError();
    what = "close";
  }
  g_file.h = INVALID_HANDLE_VALUE;
  if (err != 0 && error) *error = Reason(what, g_file.name, err);
  return err == 0;
}

}  // namespace platform
