// Output files on POSIX. The path is walked one component at a time with openat and
// O_NOFOLLOW, so that every link on the way is looked at before it is followed, in the
// directory it lies in: the link rules hold whatever the kernel's own settings are.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <random>

#include "platform/download_file.h"
#include "platform/output_file.h"
#include "platform/output_registry.h"

namespace platform {
namespace {

constexpr int kMaxLinks = 40;  // the kernel's own limit on a path's links

std::string Reason(const char* what, const std::string& name, int err) {
  return std::string("cannot ") + what + " " + name + ": " + std::strerror(err);
}

// Names whose meaning is the process's own descriptors: the kernel's to resolve.
bool KernelPath(const std::string& path) {
  return path == "/dev/stdout" || path == "/dev/stderr" || path.rfind("/dev/fd/", 0) == 0 ||
         path.rfind("/proc/self/fd/", 0) == 0;
}

// A sticky directory that others may write (/tmp): a name in it may have been planted.
bool SharedDirectory(const struct stat& dir) {
  return (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
}

// In a shared directory only the user's own names and the directory owner's are trusted.
bool Planted(const struct stat& dir, const struct stat& entry) {
  return SharedDirectory(dir) && entry.st_uid != geteuid() && entry.st_uid != dir.st_uid;
}

std::string Join(const std::string& shown, const std::string& name) {
  if (shown.empty()) return name;
  if (shown.back() == '/') return shown + name;
  return shown + "/" + name;
}

std::string TypeReason(const std::string& name, mode_t mode) {
  if (S_ISLNK(mode)) return name + " is a symbolic link";
  if (S_ISDIR(mode)) return name + " is a directory";
  if (S_ISFIFO(mode)) return name + " is a FIFO";
  if (S_ISSOCK(mode)) return name + " is a socket";
  return name + " is not a regular file";
}

// Whether a named file may be of this kind: a regular file, or a FIFO, pipe or character
// device of the user's or root's (or any, for a descriptor the process was given: its own
// standard error under sudo is the invoking user's terminal). "" when it may.
std::string NamedTypeReason(const std::string& name, const struct stat& st, bool given) {
  if (S_ISREG(st.st_mode)) return std::string();
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    if (given || st.st_uid == geteuid() || st.st_uid == 0) return std::string();
    return name + " is owned by another user";
  }
  if (S_ISDIR(st.st_mode)) return name + " is a directory";
  if (S_ISSOCK(st.st_mode)) return name + " is a socket";
  return name + " is not a file to write";
}

struct Place {
  int dir = -1;       // the directory the last name lies in
  std::string name;   // the last name, after every link
  std::string shown;  // the path that led to it, for the reasons
  bool exists = false;
  struct stat seen {};
  struct stat dirStat {};
};

int OpenDir(int at, const char* name) {
  return openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::deque<std::string> Components(const std::string& path) {
  std::deque<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    if (slash > i) parts.push_back(path.substr(i, slash - i));
    i = slash + 1;
  }
  return parts;
}

// Walks the path to its last name. followLinks false: any link is refused.
bool Resolve(const std::string& path, bool followLinks, Place* out, std::string* error) {
  std::deque<std::string> todo = Components(path);
  bool absolute = !path.empty() && path[0] == '/';
  int dir = open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    *error = Reason("open", path, errno);
    return false;
  }
  std::string shown = absolute ? "/" : "";
  int links = 0;
  auto fail = [&](std::string why) {
    close(dir);
    *error = std::move(why);
    return false;
  };
  while (!todo.empty()) {
    std::string name = todo.front();
    todo.pop_front();
    if (name == ".") {
      if (todo.empty()) return fail(path + " is a directory");
      continue;
    }
    const std::string here = Join(shown, name);
    const bool last = todo.empty();
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && last) {
        out->dir = dir;
        out->name = name;
        out->shown = here;
        out->exists = false;
        fstat(dir, &out->dirStat);
        return true;
      }
      return fail(Reason(last ? "open" : "create", path, errno));
    }
    struct stat dirSt;
    if (fstat(dir, &dirSt) != 0) return fail(Reason("open", path, errno));
    if (S_ISLNK(st.st_mode)) {
      if (!followLinks) return fail(here + " is a symbolic link");
      if (Planted(dirSt, st))
        return fail(here + " is a link owned by another user in a shared directory");
      if (++links > kMaxLinks) return fail(Reason("open", path, ELOOP));
      char target[PATH_MAX];
      ssize_t n = readlinkat(dir, name.c_str(), target, sizeof target);
      if (n <= 0 || n >= static_cast<ssize_t>(sizeof target))
        return fail(Reason("open", path, n < 0 ? errno : ENAMETOOLONG));
      std::string to(target, static_cast<size_t>(n));
      std::deque<std::string> more = Components(to);
      // A link to "dir/" names a directory: a "." keeps that meaning at the end.
      if (to.back() == '/' && last) more.push_back(".");
      todo.insert(todo.begin(), more.begin(), more.end());
      if (to[0] == '/') {
        int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root < 0) return fail(Reason("open", path, errno));
        close(dir);
        dir = root;
        shown = "/";
      }
      if (todo.empty()) return fail(path + " is a directory");  // a link to "/"
      continue;
    }
    if (last) {
      out->dir = dir;
      out->name = name;
      out->shown = here;
      out->exists = true;
      out->seen = st;
      out->dirStat = dirSt;
      return true;
    }
    if (!S_ISDIR(st.st_mode)) return fail(Reason("open", path, ENOTDIR));
    int next = OpenDir(dir, name.c_str());
    if (next < 0) return fail(Reason("open", path, errno));
    close(dir);
    dir = next;
    shown = here;
  }
  return fail(path + " is a directory");  // "", "/" or a path ending in "."
}

FileId IdOf(const struct stat& st) {
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Clears O_NONBLOCK: it was there only so that the open could not wait.
void MakeBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

int WriteAll(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, bytes, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return w < 0 ? errno : ENOSPC;
    bytes += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

// An unpredictable name beside the file: nobody can plant it in advance.
std::string TempName(const std::string& name) {
  static std::random_device source;
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string temp = "." + name + ".";
  for (int i = 0; i < 12; ++i) temp += digits[source() % 36];
  return temp;
}

}  // namespace

bool OutputFile::Open(const std::string& path, OutputUse use, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  Drop();
  const bool named = use != OutputUse::kDownload;
  int flags =
      O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (use == OutputUse::kDownload ? O_APPEND : 0);
  int fd = -1;
  bool made = false;  // created by this open: no download file can be it yet
  struct stat opened;
  if (named && KernelPath(path)) {
    fd = open(path.c_str(), flags);
    if (fd < 0) {
      *error = errno == ENXIO ? path + " has no reader" : Reason("open", path, errno);
      return false;
    }
    if (fstat(fd, &opened) != 0) {
      *error = Reason("open", path, errno);
      close(fd);
      return false;
    }
  } else {
    Place place;
    if (!Resolve(path, named, &place, error)) return false;
    const std::string& shown = use == OutputUse::kDownload ? path : place.shown;
    auto fail = [&](std::string why) {
      if (fd >= 0) close(fd);
      close(place.dir);
      *error = std::move(why);
      return false;
    };
    if (place.exists) {
      const mode_t mode = place.seen.st_mode;
      if (use == OutputUse::kDownload && !S_ISREG(mode)) return fail(TypeReason(shown, mode));
      if (S_ISDIR(mode) || S_ISSOCK(mode)) return fail(TypeReason(shown, mode));
      if (named && (S_ISREG(mode) || S_ISFIFO(mode)) && Planted(place.dirStat, place.seen))
        return fail(shown + " is owned by another user in a shared directory");
      // Judged before the open too: opening a device may already do something (a serial
      // line raises DTR).
      if (named && !S_ISREG(mode)) {
        std::string why = NamedTypeReason(shown, place.seen, false);
        if (!why.empty()) return fail(why);
      }
      fd = openat(place.dir, place.name.c_str(), flags | O_NOFOLLOW);
      // A replacement needs the file only to hold its name; the rename does the writing.
      if (fd < 0 && errno == EACCES && use == OutputUse::kReplace && S_ISREG(mode))
        fd = openat(place.dir, place.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        if (errno == ENXIO && S_ISFIFO(mode)) return fail(shown + " is a FIFO with no reader");
        if (errno == ELOOP) return fail(shown + " is a symbolic link");  // swapped since the look
        return fail(Reason("open", shown, errno));
      }
    } else {
      // O_EXCL: a name that appeared since the look is never written through.
      fd = openat(place.dir, place.name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
      if (fd < 0) return fail(Reason("create", shown, errno));
      made = true;
    }
    if (fstat(fd, &opened) != 0) return fail(Reason("open", shown, errno));
    if (place.exists && (opened.st_dev != place.seen.st_dev || opened.st_ino != place.seen.st_ino))
      return fail(shown + " changed while it was opened");
    dir_ = place.dir;
    name_ = place.name;
  }
  handle_ = fd;
  path_ = path;
  use_ = use;
  id_ = IdOf(opened);
  regular_ = S_ISREG(opened.st_mode);
  std::string why = use == OutputUse::kDownload
                        ? (regular_ ? std::string() : TypeReason(path, opened.st_mode))
                        : NamedTypeReason(path, opened, KernelPath(path));
  // Not the download file, nor another output file: compared before anything changes.
  if (why.empty()) {
    std::string other = OpenOutputWithId(id_);
    if (!other.empty()) why = path + " is the same file as " + other;
  }
  FileId download;
  std::string downloadName;
  if (why.empty() && named && !made && DownloadFileExisting(&download, &downloadName) &&
      download == id_)
    why = path + " is the same file as " + downloadName;
  if (!why.empty()) {
    Drop();
    *error = why;
    return false;
  }
  MakeBlocking(fd);
  if (use == OutputUse::kInPlace && regular_ && ftruncate(fd, 0) != 0) {
    *error = Reason("empty", path, errno);
    Drop();
    return false;
  }
  RegisterOutput(this);
  return true;
}

bool OutputFile::BeginReplacement(std::string* error) {
  struct stat target;
  fstat(static_cast<int>(handle_), &target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = TempName(name_);
    int fd = openat(static_cast<int>(dir_), temp.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // The replacement keeps the file's mode, and under root its owner.
      fchmod(fd, target.st_mode & 07777);
      if (geteuid() == 0 && fchown(fd, target.st_uid, target.st_gid) != 0) {
      }
      temp_ = fd;
      tempName_ = temp;
      return true;
    }
    if (errno == EEXIST) continue;
    // A directory the user may not write, a file the user may: written in place.
    if (errno == EACCES || errno == EPERM || errno == EROFS) {
      int flags = fcntl(static_cast<int>(handle_), F_GETFL);
      if (flags >= 0 && (flags & O_ACCMODE) == O_WRONLY &&
          ftruncate(static_cast<int>(handle_), 0) == 0) {
        temp_ = kNone;
        tempName_.clear();
        return true;
      }
    }
    *error = std::strerror(errno);
    return false;
  }
  *error = std::strerror(EEXIST);
  return false;
}

bool OutputFile::Write(const void* bytes, size_t n, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (handle_ == kNone) {
    *error = std::strerror(EBADF);
    return false;
  }
  if (use_ == OutputUse::kReplace && regular_ && !replacing_) {
    if (!BeginReplacement(error)) return false;
    replacing_ = true;
  }
  int fd = static_cast<int>(temp_ != kNone ? temp_ : handle_);
  int err = WriteAll(fd, static_cast<const char*>(bytes), n);
  if (err != 0) *error = std::strerror(err);
  return err == 0;
}

bool OutputFile::Close(std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (handle_ == kNone) return true;
  if (use_ == OutputUse::kReplace && regular_ && !replacing_) {
    if (!BeginReplacement(error)) {
      *error = "cannot write " + path_ + ": " + *error;
      Drop();
      return false;
    }
    replacing_ = true;
  }
  int err = 0;
  const char* what = "sync";
  int fd = static_cast<int>(temp_ != kNone ? temp_ : handle_);
  if (regular_ && fsync(fd) != 0 && errno != EINVAL && errno != EROFS) err = errno;
  if (temp_ != kNone) {
    if (close(static_cast<int>(temp_)) != 0 && err == 0) {
      err = errno;
      what = "close";
    }
    temp_ = kNone;
    if (err == 0 && renameat(static_cast<int>(dir_), tempName_.c_str(), static_cast<int>(dir_),
                             name_.c_str()) != 0) {
      err = errno;
      what = "replace";
    }
    if (err != 0) unlinkat(static_cast<int>(dir_), tempName_.c_str(), 0);
    tempName_.clear();
  }
  UnregisterOutput(this);
  if (close(static_cast<int>(handle_)) != 0 && err == 0) {
    err = errno;
    what = "close";
  }
  handle_ = kNone;
  Drop();
  if (err != 0) *error = Reason(what, path_, err);
  return err == 0;
}

void OutputFile::Drop() {
  UnregisterOutput(this);
  if (temp_ != kNone) close(static_cast<int>(temp_));
  if (!tempName_.empty() && dir_ != kNone) unlinkat(static_cast<int>(dir_), tempName_.c_str(), 0);
  if (handle_ != kNone) close(static_cast<int>(handle_));
  if (dir_ != kNone) close(static_cast<int>(dir_));
  temp_ = handle_ = dir_ = kNone;
  tempName_.clear();
  replacing_ = false;
  regular_ = false;
  id_ = FileId{};
}

OutputFile::~OutputFile() { Drop(); }

}  // namespace platform
