// Where the run's report goes (--report=FILE): "-" is standard output, anything else a file
// created or emptied, opened as the trace's file is.
#pragma once
#include <string>

namespace platform {

// False with the reason in *error when the file cannot be had.
bool ReportFileOpen(const std::string& path, std::string* error);
bool ReportFileIsOpen();
// Writes the whole document and closes the file: false with the reason when any of it did not
// reach the file. Nothing is open afterwards.
bool ReportFileWriteAndClose(const std::string& bytes, std::string* error);

}  // namespace platform
