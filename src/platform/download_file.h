// The download file: the one file the program writes, in the current directory. The name is
// "Download.raw" if that is there; otherwise "DOWNLOAD.RAW", then "download.raw", then any
// other spelling of it in byte order; otherwise "Download.raw" is created (mode 0666 less the
// user's umask). What the name holds must be a regular file: a symbolic link is never
// followed, and a link, directory, FIFO or device is refused with its reason. The file is
// locked for the run (flock, not waiting): a file another run is downloading into is refused.
//
// Each block handed over is written at once (one block is the buffer), so what the progress
// row counts is on the disk even if the program is killed; a write that fails takes the file
// back to its size before that block, so the file only ever holds whole blocks. The file is
// synced once, at the close. While it is open an exit procedure stands ready to sync and
// close it on a halt. (On Windows the share mode is the lock, and the file system's own
// rules decide the spelling and what is not a regular file: see download_file_win32.cc.)
#pragma once
#include <cstdint>
#include <string>

namespace platform {

constexpr int kDownloadBufferSize = 2048;

// Opens (appending) or creates the file. False with *error set to the reason, as a text such
// as "cannot create Download.raw: Permission denied" or "download.raw is a symbolic link";
// nothing is left open then.
bool DownloadFileOpen(std::string* error);
// Writes n bytes (one block, at most kDownloadBufferSize) to the file. False with *error when
// the system refused; the file is then as it was before the call, and stays open for
// DownloadFileClose.
bool DownloadFileWrite(const uint8_t* bytes, int n, std::string* error);
// Syncs and closes. False with *error when either failed; the file is closed either way.
// Does nothing when no file is open.
bool DownloadFileClose(std::string* error);
// The name the last DownloadFileOpen opened, and the file's size then ("" and -1 before any).
const std::string& DownloadFileName();
int64_t DownloadFileSizeAtOpen();

}  // namespace platform
