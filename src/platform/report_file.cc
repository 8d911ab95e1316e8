// The report's file, through the one function that opens output files: written whole beside
// the named file and renamed into place, so that a reader never sees half a document.
#include "platform/report_file.h"

#include <string>

#include "platform/error_stream.h"
#include "platform/output_file.h"

namespace platform {
namespace {
OutputFile g_file;
bool g_toStandardOutput = false;
}  // namespace

bool ReportFileOpen(const std::string& path, std::string* error) {
  if (path == "-") {
    g_toStandardOutput = true;
    return true;
  }
  return g_file.Open(path, OutputUse::kReplace, error);
}

bool ReportFileIsOpen() { return g_toStandardOutput || g_file.IsOpen(); }

bool ReportFileWriteAndClose(const std::string& bytes, std::string* error) {
  if (g_toStandardOutput) {
    g_toStandardOutput = false;
    return WriteStandardOutput(bytes, error);
  }
  std::string why;
  const bool written = g_file.Write(bytes.data(), bytes.size(), &why);
  std::string closeWhy;
  const bool closed = g_file.Close(&closeWhy);
  if (error) *error = !written ? why : closeWhy;
  return written && closed;
}

}  // namespace platform
