// The download file: the one file the program writes. In the current directory an existing
// file named download.raw in any case is appended to; otherwise "Download.raw" is created.
//
// Bytes go through a 2048-byte buffer. While the file is open an exit procedure stands ready
// to write the buffer out and close, so a halt (a signal) in the middle of a download leaves
// on disk everything handed to the file so far. Callers hand over whole accepted blocks only,
// and a halt can only come between calls, so the disk never holds part of a block.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

constexpr int kDownloadBufferSize = 2048;

// Opens (appending) or creates the file. False with *error set to the reason, as a text such
// as "cannot create Download.raw: Permission denied"; nothing is left open then.
bool DownloadFileOpen(std::string* error);
// Hands n bytes (at most the buffer's size) to the file. False with *error when the buffer
// had to be written out and the system refused; the file stays open for DownloadFileClose.
bool DownloadFileWrite(const uint8_t* bytes, int n, std::string* error);
// Writes out the buffer, syncs and closes. False with *error when any of that failed; the
// file is closed either way. Does nothing when no file is open.
bool DownloadFileClose(std::string* error);

}  // namespace platform
