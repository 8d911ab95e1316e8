#include "platform/output_file.h"

#include <algorithm>
#include <vector>

#include "platform/output_registry.h"

namespace platform {
namespace {
// A handful at most: the download file, the trace, the report.
std::vector<const OutputFile*> g_open;
}  // namespace

void RegisterOutput(const OutputFile* file) {
  if (std::find(g_open.begin(), g_open.end(), file) == g_open.end()) g_open.push_back(file);
}

void UnregisterOutput(const OutputFile* file) {
  g_open.erase(std::remove(g_open.begin(), g_open.end(), file), g_open.end());
}

std::string OpenOutputWithId(const FileId& id) {
  for (const OutputFile* file : g_open)
    if (file->IsOpen() && file->Id() == id) return file->Path();
  return std::string();
}

}  // namespace platform
