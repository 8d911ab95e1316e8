#include "platform/error_stream.h"

#include <cstdio>
#include <string>
#include <vector>

namespace platform {

namespace error_stream_state {
std::vector<std::string>* capture = nullptr;
int copies = -1;
int screenFd = 1;
}  // namespace error_stream_state

void ErrorLine(const std::string& line) {
  if (error_stream_state::capture != nullptr) {
    error_stream_state::capture->push_back(line);
    return;
  }
  std::fflush(stdout);  // what the screen wrote through stdio stands above the line
  WriteStandardError(line + "\n");
}

int ScreenStream() { return error_stream_state::screenFd; }
void SetScreenStream(int fd) { error_stream_state::screenFd = fd; }

bool ErrorLinesCopied() {
  if (error_stream_state::copies >= 0) return error_stream_state::copies != 0;
  // Asked each time (two fstat calls): only error lines ask.
  return ScreenStream() == 1 && OutputIsPlainFileApartFromError();
}

}  // namespace platform
