// Output files on Windows. The rules of output_file.h through the Windows calls: the download
// file is no reparse point, directory or device; a named file may be reached through reparse
// points (Windows' links and junctions) except one in a directory others may write that is
// owned neither by the user nor by the directory's owner; the identity is the volume and the
// file index.
#include <windows.h>

// The security calls, which build on <windows.h>.
#include <aclapi.h>
#include <sddl.h>

#include <random>

#include "platform/output_file.h"
#include "platform/output_owner_win32.h"
#include "platform/output_registry.h"
#include "platform/system_error_win32.h"

namespace platform {
namespace {

std::string Reason(const char* what, const std::string& name, DWORD err) {
  return std::string("cannot ") + what + " " + name + ": " + SystemErrorText(err);
}

std::string SidText(PSID sid) {
  char* text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidA(sid, &text)) return std::string();
  std::string out = text;
  LocalFree(text);
  return out;
}

std::string SystemOwnerOf(const std::string& path) {
  HANDLE h = CreateFileA(
      path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::string text;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &sd) == ERROR_SUCCESS)
    text = SidText(owner);
  if (sd) LocalFree(sd);
  CloseHandle(h);
  return text;
}

std::string SystemCurrentUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::string();
  char buffer[256];
  DWORD size = 0;
  std::string text;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size))
    text = SidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
  CloseHandle(token);
  return text;
}

// Others may create files there when the directory's list grants it to everyone, to the
// authenticated users or to the users group (as C:\Users\Public and the root of a drive do).
bool SystemOthersMayWrite(const std::string& dir) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoA(dir.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return false;
  bool others = dacl == nullptr;  // no list at all: everyone may
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount && !others; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->AceType != ACCESS_ALLOWED_ACE_TYPE)
      continue;
    auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
    if ((allowed->Mask & (FILE_ADD_FILE | GENERIC_WRITE | GENERIC_ALL)) == 0) continue;
    std::string sid = SidText(reinterpret_cast<PSID>(&allowed->SidStart));
    others = sid == "S-1-1-0" || sid == "S-1-5-11" || sid == "S-1-5-32-545";
  }
  LocalFree(sd);
  return others;
}

std::string Parent(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

// In a directory others may write only the user's own names and the directory owner's are
// trusted.
bool Planted(const std::string& path) {
  const std::string dir = Parent(path);
  if (!g_ownerLookup.othersMayWrite(dir)) return false;
  const std::string owner = g_ownerLookup.ownerOf(path);
  return owner != g_ownerLookup.currentUser() && owner != g_ownerLookup.ownerOf(dir);
}

constexpr DWORD kNotRegular =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;

std::string TypeReason(const std::string& name, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return name + " is a symbolic link";
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return name + " is a directory";
  return name + " is not a regular file";
}

// Devices the system names itself (NUL, CON, \\.\...): the system's to resolve.
std::string Upper(const std::string& path) {
  std::string upper;
  for (char c : path) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return upper;
}

bool DeviceName(const std::string& path) {
  const std::string upper = Upper(path);
  return upper == "NUL" || upper == "CON" || upper == "CONOUT$" || upper.rfind("\\\\.\\", 0) == 0;
}

// Of the system's devices a named file may be the null device, the console and a pipe; no
// other is opened at all (opening a COM port already raises DTR).
bool DeviceToWrite(const std::string& path) {
  const std::string upper = Upper(path);
  return upper == "NUL" || upper == "CON" || upper == "CONOUT$" ||
         upper.rfind("\\\\.\\PIPE\\", 0) == 0;
}

// The reparse points on the way to the file, each judged in the directory it lies in; then
// the file itself, when it is there. "" when nothing is refused.
std::string WalkReason(const std::string& full, bool download) {
  // From the first separator after the drive or share: the root itself is no link.
  size_t from = full.rfind("\\\\", 0) == 0 ? full.find('\\', full.find('\\', 2) + 1) : 2;
  for (size_t i = from; i != std::string::npos && i <= full.size();) {
    size_t next = full.find_first_of("\\/", i + 1);
    std::string prefix = full.substr(0, next == std::string::npos ? full.size() : next);
    i = next;
    if (prefix.size() <= 3) continue;
    // The entry itself, as the directory lists it: a link is not followed here.
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA(prefix.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) break;  // nothing further exists yet
    FindClose(find);
    const DWORD attributes = entry.dwFileAttributes;
    const bool last = next == std::string::npos;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      if (download && last) return TypeReason(prefix, attributes);
      if (!download && Planted(prefix))
        return prefix + " is a link owned by another user in a shared directory";
    } else if (last && !download && !(attributes & FILE_ATTRIBUTE_DIRECTORY) && Planted(prefix)) {
      return prefix + " is owned by another user in a shared directory";
    }
  }
  return std::string();
}

std::string TempName(const std::string& dir, const std::string& name) {
  static std::random_device source;
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string temp = dir + "\\" + name + ".";
  for (int i = 0; i < 12; ++i) temp += digits[source() % 36];
  return temp + ".tmp";
}

HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// The identity of what the name holds, looked at without access, so that no share mode (the
// trace's, the download's) stands in the way. False when it cannot be had.
bool IdOfName(const std::string& path, bool followLinks, FileId* id) {
  HANDLE h = CreateFileA(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
      nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  bool known = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (known) *id = IdOf(info);
  return known;
}

// "" or why the file may not be opened: it is another output file, or (a named one) the
// download file.
std::string SameFileReason(const std::string& path, const FileId& id, bool download) {
  std::string other = OpenOutputWithId(id);
  if (!other.empty()) return path + " is the same file as " + other;
  FileId downloadId;
  std::string downloadName;
  if (!download && DownloadFileExisting(&downloadId, &downloadName) && downloadId == id)
    return path + " is the same file as " + downloadName;
  return std::string();
}

}  // namespace

OwnerLookup g_ownerLookup = {SystemOwnerOf, SystemCurrentUser, SystemOthersMayWrite};

bool OutputFile::Open(const std::string& path, OutputUse use, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  Drop();
  const bool download = use == OutputUse::kDownload;
  std::string full = path;
  if (DeviceName(path) && (download || !DeviceToWrite(path))) {
    *error = path + " is not a file to write";
    return false;
  }
  if (!DeviceName(path)) {
    char buffer[MAX_PATH * 2];
    DWORD n = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
    if (n > 0 && n < sizeof buffer) full = buffer;
    std::string why = WalkReason(full, download);
    if (!why.empty()) {
      *error = why;
      return false;
    }
  }
  DWORD attributes = GetFileAttributesA(path.c_str());
  const bool existing = attributes != INVALID_FILE_ATTRIBUTES;
  if (existing &&
      (download ? (attributes & kNotRegular) != 0 : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
    *error = TypeReason(path, attributes);
    return false;
  }
  // Not another output file, nor the download file: looked at before the open, whose share
  // mode the other's would refuse.
  FileId before;
  const bool looked = existing && IdOfName(path, !download, &before);
  if (looked) {
    std::string why = SameFileReason(path, before, download);
    if (!why.empty()) {
      *error = why;
      return false;
    }
  }
  // CREATE_NEW: a file that appeared since the look never loses its content. The download
  // file is opened as itself, never followed; others may read it while it grows but none may
  // write it (the one-download lock). A replacement lets the rename take the name.
  DWORD share = FILE_SHARE_READ | (use == OutputUse::kReplace ? FILE_SHARE_DELETE : 0);
  DWORD flags = FILE_ATTRIBUTE_NORMAL | (download ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, share, nullptr,
                         existing ? OPEN_EXISTING : CREATE_NEW, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE && existing && use == OutputUse::kReplace &&
      GetLastError() == ERROR_ACCESS_DENIED)
    h = CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    *error = err == ERROR_SHARING_VIOLATION && download
                 ? path + " is in use by another run"
                 : Reason(existing ? "open" : "create", path, err);
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  path_ = path;
  use_ = use;
  const DWORD type = GetFileType(h);
  BY_HANDLE_FILE_INFORMATION info{};
  regular_ = type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
             (info.dwFileAttributes & kNotRegular) == 0;
  std::string why;
  if (download && !regular_) {
    why = TypeReason(path, type == FILE_TYPE_DISK ? info.dwFileAttributes : FILE_ATTRIBUTE_DEVICE);
  } else if (!download && type != FILE_TYPE_DISK && type != FILE_TYPE_CHAR &&
             type != FILE_TYPE_PIPE) {
    why = path + " is not a file to write";
  }
  if (type == FILE_TYPE_DISK) id_ = IdOf(info);
  if (why.empty() && regular_ && looked && !(before == id_))
    why = path + " changed while it was opened";
  if (!why.empty()) {
    Drop();
    *error = why;
    return false;
  }
  if (use == OutputUse::kReplace && regular_) {
    // The rename goes to the file itself, wherever the links on the way led.
    char final[MAX_PATH * 2];
    DWORD n = GetFinalPathNameByHandleA(h, final, sizeof final, FILE_NAME_NORMALIZED);
    name_ = n > 0 && n < sizeof final ? std::string(final) : full;
  }
  if (use == OutputUse::kInPlace && regular_) {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
      *error = Reason("empty", path, GetLastError());
      Drop();
      return false;
    }
  }
  RegisterOutput(this);
  return true;
}

bool OutputFile::BeginReplacement(std::string* error) {
  const std::string dir = Parent(name_);
  const std::string base = name_.substr(dir.size() + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = TempName(dir, base);
    HANDLE h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      temp_ = reinterpret_cast<intptr_t>(h);
      tempName_ = temp;
      return true;
    }
    DWORD err = GetLastError();
    if (err == ERROR_FILE_EXISTS) continue;
    // A directory the user may not write, a file the user may: written in place.
    LARGE_INTEGER zero{};
    if (err == ERROR_ACCESS_DENIED && SetFilePointerEx(H(handle_), zero, nullptr, FILE_BEGIN) &&
        SetEndOfFile(H(handle_)))
      return true;
    *error = SystemErrorText(err);
    return false;
  }
  *error = SystemErrorText(ERROR_FILE_EXISTS);
  return false;
}

bool OutputFile::Write(const void* bytes, size_t n, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (handle_ == kNone) {
    *error = SystemErrorText(ERROR_INVALID_HANDLE);
    return false;
  }
  if (use_ == OutputUse::kReplace && regular_ && !replacing_) {
    if (!BeginReplacement(error)) return false;
    replacing_ = true;
  }
  HANDLE h = H(temp_ != kNone ? temp_ : handle_);
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    DWORD w = 0;
    DWORD chunk = n > 0x10000000 ? 0x10000000 : static_cast<DWORD>(n);
    if (!WriteFile(h, p, chunk, &w, nullptr) || w == 0) {
      *error = SystemErrorText(w == 0 && GetLastError() == 0 ? ERROR_DISK_FULL : GetLastError());
      return false;
    }
    p += w;
    n -= w;
  }
  return true;
}

bool OutputFile::Close(std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (handle_ == kNone) return true;
  if (use_ == OutputUse::kReplace && regular_ && !replacing_) {
    std::string why;
    if (!BeginReplacement(&why)) {
      *error = "cannot write " + path_ + ": " + why;
      Drop();
      return false;
    }
    replacing_ = true;
  }
  DWORD err = 0;
  const char* what = "sync";
  HANDLE h = H(temp_ != kNone ? temp_ : handle_);
  if (regular_ && !FlushFileBuffers(h)) err = GetLastError();
  UnregisterOutput(this);
  // The file's own handle goes first: the rename may not take a name that is open for writing.
  if (!CloseHandle(H(handle_)) && err == 0) {
    err = GetLastError();
    what = "close";
  }
  handle_ = kNone;
  if (temp_ != kNone) {
    if (!CloseHandle(H(temp_)) && err == 0) {
      err = GetLastError();
      what = "close";
    }
    temp_ = kNone;
    if (err == 0 && !MoveFileExA(tempName_.c_str(), name_.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      err = GetLastError();
      what = "replace";
    }
    if (err != 0) DeleteFileA(tempName_.c_str());
    tempName_.clear();
  }
  Drop();
  if (err != 0) *error = Reason(what, path_, err);
  return err == 0;
}

void OutputFile::Drop() {
  UnregisterOutput(this);
  if (temp_ != kNone) CloseHandle(H(temp_));
  if (!tempName_.empty()) DeleteFileA(tempName_.c_str());
  if (handle_ != kNone) CloseHandle(H(handle_));
  temp_ = handle_ = dir_ = kNone;
  tempName_.clear();
  replacing_ = false;
  regular_ = false;
  id_ = FileId{};
}

OutputFile::~OutputFile() { Drop(); }

}  // namespace platform
