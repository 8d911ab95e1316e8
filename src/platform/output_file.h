// The one way the programs open a file for output: the download file, the trace, the report
// and vtsim's state. Lock files aside, nothing else in vtset or vtsim opens a file to write.
//
// The rules, the same on every system:
// - The download file is a regular file reached by no link at all.
// - A file named on the command line may be reached through links, except a link that lies in
//   a sticky directory others may write and is owned neither by the user running the program
//   nor by that directory's owner; nor may it be an existing regular file or FIFO in such a
//   directory owned by neither. (The kernel's protected_symlinks, _regular and _fifos rules,
//   held here also where the kernel's are off.) /dev/fd/N, /dev/std* and /proc/self/fd/N are
//   left to the kernel.
// - A named file may be a regular file, or a FIFO, pipe or character device owned by the user
//   or by root (or by anyone, when it is a descriptor the process was given, such as its
//   standard error); a FIFO without a reader is refused at once. Directories and sockets never.
// - None of them is the same file as another open output file, by device and inode.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum class OutputUse {
  kDownload,  // Download.raw: appended to, a regular file only, no link anywhere
  kInPlace,   // the trace: emptied once checked, then written from its start
  kReplace,   // the report, vtsim's state: written whole beside it and renamed into place
};

// A file's identity: device and inode (on Windows the volume and the file index).
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // closes; a replacement not committed by Close is dropped
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the file by the rules above; false with the reason in *error (a text that names the
  // path, such as "/tmp/t.txt is a link owned by another user in a shared directory"). A named
  // file that is the same file as another open output file, or as an existing download file,
  // is refused before anything in it changes; then an in-place file is emptied. A replacement
  // whose file does not exist yet is created empty, so that the name is held from now on.
  bool Open(const std::string& path, OutputUse use, std::string* error);
  bool IsOpen() const { return handle_ != kNone; }
  const std::string& Path() const { return path_; }
  FileId Id() const { return id_; }
  // A regular file (a pipe, FIFO or device is none): only these are synced and replaced.
  bool Regular() const { return regular_; }
  // The descriptor (or on Windows the HANDLE), for the platform's own writers.
  intptr_t Native() const { return handle_; }

  // Writes all of the bytes: into the file, or for a replacement into its temporary file.
  // False with the reason (the text of the system's error) when the system refused.
  bool Write(const void* bytes, size_t n, std::string* error);
  // Syncs (a regular file) and closes; a replacement is renamed into place. False with the
  // reason when any of it failed; the file is closed either way.
  bool Close(std::string* error);

  static constexpr intptr_t kNone = -1;

 private:
  bool BeginReplacement(std::string* error);
  void Drop();

  intptr_t handle_ = kNone;
  intptr_t dir_ = kNone;   // POSIX: the directory the file lies in (a replacement's place)
  intptr_t temp_ = kNone;  // a replacement's temporary file while it is written
  std::string name_;       // the file's name in dir_ (after links)
  std::string tempName_;
  std::string path_;
  OutputUse use_ = OutputUse::kInPlace;
  FileId id_;
  bool regular_ = false;
  bool replacing_ = false;  // a replacement's writing has begun (in temp_, or in place)
};

// Whether another output file now open (the trace, the report) is the file with this identity:
// the download file's own open asks, so that a run never downloads into its trace.
// Its path, or "" when none is.
std::string OpenOutputWithId(const FileId& id);

}  // namespace platform
