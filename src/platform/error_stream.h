// Standard error: the lines a script, cron's mail or the journal must see, whatever becomes of
// the screen. And the screen's own stream: standard output, or standard error when standard
// output carries the run's report.
#pragma once
#include <string>

namespace platform {

// Writes the line and a line end on standard error at once.
void ErrorLine(const std::string& line);

// The descriptor the screen writes to: 1, or 2 once SetScreenStream(2) has been called. Chosen
// before the console comes up; the console reads it once.
int ScreenStream();
void SetScreenStream(int fd);

// Whether the screen's error lines are copied to standard error: the screen is standard
// output, that is no terminal, and standard error is another file (by device and inode, or the
// file's identity on Windows). A log that holds both streams then shows each line once.
bool ErrorLinesCopied();

// The operating system's side of the two above.
void WriteStandardError(const std::string& bytes);
// All of the bytes to standard output (the report of --report=-); false with the reason.
bool WriteStandardOutput(const std::string& bytes, std::string* error);
bool OutputIsPlainFileApartFromError();

}  // namespace platform
