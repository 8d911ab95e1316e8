// The download file on Windows. A file handle is binary by nature (no text-mode translation
// of 0x0A), others may read the file while it grows but none may write it (the one-download
// lock), each block is written as it is handed over (and cut off again when it does not go
// whole), and FlushFileBuffers puts it on the disk at the end. The file system matches the
// name in any case itself; the name it holds is the one shown.
#include <windows.h>

#include <cstring>

#include "platform/download_file.h"
#include "platform/exit_chain.h"
#include "platform/output_file.h"
#include "platform/output_registry.h"
#include "platform/system_error_win32.h"

namespace platform {
namespace {

constexpr char kNewName[] = "Download.raw";

struct OpenFile {
  OutputFile out;
  HANDLE h = INVALID_HANDLE_VALUE;  // out's handle while it is open
  std::string name;
  int64_t sizeAtOpen = -1;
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
  g_file.out.Close(nullptr);
  g_file.h = INVALID_HANDLE_VALUE;
}

}  // namespace

bool DownloadFileOpen(std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (g_file.h != INVALID_HANDLE_VALUE) DownloadFileClose(nullptr);
  DWORD attributes = 0;
  std::string name = FindExisting(&attributes);
  if (name.empty()) name = kNewName;
  // No reparse point, directory or device; not the trace or the report; others may read the
  // file while it grows but none may write it (the one-download lock).
  if (!g_file.out.Open(name, OutputUse::kDownload, error)) return false;
  g_file.h = reinterpret_cast<HANDLE>(g_file.out.Native());
  g_file.name = name;
  LARGE_INTEGER size{};
  g_file.sizeAtOpen = GetFileSizeEx(g_file.h, &size) ? static_cast<int64_t>(size.QuadPart) : -1;
  g_file.exitHandle = AddExitProc(CloseAtExit);
  return true;
}

bool DownloadFileExisting(FileId* id, std::string* name) {
  DWORD attributes = 0;
  *name = FindExisting(&attributes);
  if (name->empty()) return false;
  HANDLE h = CreateFileA(name->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  bool known = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  *id = FileId{info.dwVolumeSerialNumber,
               (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return known;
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

const std::string& DownloadFileName() { return g_file.name; }
int64_t DownloadFileSizeAtOpen() { return g_file.sizeAtOpen; }

bool DownloadFileClose(std::string* error) {
  if (g_file.h == INVALID_HANDLE_VALUE) return true;
  if (g_file.exitHandle != 0) RemoveExitProc(g_file.exitHandle);
  g_file.exitHandle = 0;
  g_file.h = INVALID_HANDLE_VALUE;
  return g_file.out.Close(error);
}

}  // namespace platform
