// Where the trace's buffer goes: the file of the trace, by the operating system's calls.
#pragma once
#include <cstddef>
#include <string>

namespace platform {

// Opens the sink ("-": standard error); false with the reason in *error.
bool TraceSinkOpen(const std::string& path, std::string* error);
// Writes all of the bytes, retrying partial writes; gives up on an error and keeps it.
// The close of a file whose writes failed says on standard error that the trace is incomplete.
void TraceSinkWrite(const char* bytes, size_t n);
void TraceSinkClose();

}  // namespace platform
