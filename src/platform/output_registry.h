// Inside the platform: the output files now open, so that no two of them are one file, and
// the download file's identity for the same test.
#pragma once
#include <string>

#include "platform/output_file.h"

namespace platform {

void RegisterOutput(const OutputFile* file);
void UnregisterOutput(const OutputFile* file);

// The download file the next download would append to, when one exists: its identity and
// name. False when there is none (or what holds the name cannot be looked at).
bool DownloadFileExisting(FileId* id, std::string* name);

}  // namespace platform
