// Every signal action as the test found it, put back when the test ends: tests that install the
// program's handlers leave the process as it was for the tests after them.
#pragma once
#include <signal.h>

class SavedSignals {
 public:
  SavedSignals() {
    for (int s = 1; s < NSIG; ++s) sigaction(s, nullptr, &saved_[s]);
  }
  ~SavedSignals() {
    for (int s = 1; s < NSIG; ++s)
      if (s != SIGKILL && s != SIGSTOP) sigaction(s, &saved_[s], nullptr);
  }
  SavedSignals(const SavedSignals&) = delete;
  SavedSignals& operator=(const SavedSignals&) = delete;

 private:
  struct sigaction saved_[NSIG];
};
