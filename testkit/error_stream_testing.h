// The test kit's hold on standard error: its lines captured instead of written, and the
// choice whether the screen's error lines are copied there made by the test.
#pragma once
#include <string>
#include <vector>

namespace platform::error_stream_state {
// Where ErrorLine puts its lines instead of standard error; nullptr: standard error.
extern std::vector<std::string>* capture;
// -1: asked of the system; 0 or 1: the answer of ErrorLinesCopied.
extern int copies;
// The screen's descriptor (1 or 2).
extern int screenFd;
}  // namespace platform::error_stream_state
