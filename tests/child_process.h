// A program run by a test or the bench: stdin a pipe the caller holds (no key arrives unless
// written), stdout and stderr read back, and killed if still running at the end. stdout is a
// pseudo-terminal (raw: its bytes arrive as written), so a program sees a terminal there and
// rows redrawn in place can be watched; Plain() makes it a pipe.
#pragma once
#include <sys/types.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

// How a child is started and ended; each setter reads as what it changes from the default.
struct ChildOptions {
  std::string dir;             // working directory; empty: the caller's
  bool stderrToOutput = true;  // false: stderr stays the caller's
  std::string stderrFile;      // stderr to this file instead
  std::string stdinFile;       // stdin this file instead of a pipe (Type then writes nothing)
  int endSignal = SIGKILL;     // sent by the destructor to a child still running
  bool terminal = true;        // stdout a pseudo-terminal; false: a pipe
  int cpu = -1;                // runs on this processor alone; -1: wherever the system puts it
  // The case reads rows before they are complete, which only a terminal shows: the Windows
  // program then keeps its terminal too (wine's console draws it); otherwise it gets a pipe.
  bool rowsInProgress = false;

  ChildOptions& In(const std::string& d) {
    dir = d;
    return *this;
  }
  ChildOptions& OwnStderr() {
    stderrToOutput = false;
    return *this;
  }
  ChildOptions& StderrTo(const std::string& file) {
    stderrFile = file;
    return *this;
  }
  ChildOptions& InputFrom(const std::string& file) {
    stdinFile = file;
    return *this;
  }
  ChildOptions& Plain() {
    terminal = false;
    return *this;
  }
  ChildOptions& EndWith(int sig) {
    endSignal = sig;
    return *this;
  }
  ChildOptions& WatchesRowsInProgress() {
    rowsInProgress = true;
    return *this;
  }
  ChildOptions& OnCpu(int n) {
    cpu = n;
    return *this;
  }
};

class Child {
 public:
  // argv[0] is the program's path.
  explicit Child(std::vector<std::string> argv, ChildOptions options = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // Writes to its stdin; false unless all of it went.
  bool Type(const std::string& keys);
  // Ends its stdin: it reads end of input after what was typed.
  void CloseInput();

  // Reads output until it holds text (searched from `from`), or ms pass without any output.
  // An empty text reads to the end of output. False when the time is up or, for a text, at
  // the end of output.
  bool WaitFor(const std::string& text, int ms, size_t from = 0);
  // The same, but ms count from the call.
  bool WaitForWithin(const std::string& text, int ms);
  // What it wrote; the Windows program's CR LF line ends read as LF, so that the expected
  // texts are the same for both programs. RawOutput() is the bytes as they came.
  const std::string& Output() const { return output_; }
  const std::string& RawOutput() const { return raw_; }

  void Signal(int sig);
  // Waits for the end: the exit status, or -1 when it did not exit (see KilledBy).
  int Wait();
  // Gives it ms to finish its output, then two seconds to end: the exit status, or -1 (still
  // running, or ended otherwise).
  int WaitWithin(int ms);
  // SIGTERM, then Wait().
  int Stop();
  // The signal that ended it, 0 if none.
  int KilledBy() const { return killedBy_; }

 private:
  bool Read(const std::string& text, size_t from, int ms, bool quiet);
  int Reaped(int status);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int endSignal_;
  int killedBy_ = 0;
  std::string output_;
  std::string raw_;
  bool crLfEnds_ = false;  // the Windows program's output: CR LF reads as LF
  bool heldCr_ = false;    // a CR at the end of the last read, which may begin a CR LF
};

// Starts vtsim with the arguments and reads its first line, the name to reach it by (a pty's
// path or an rfc2217:// name): "" when none came within ms.
std::unique_ptr<Child> StartVtsim(const std::vector<std::string>& args, std::string* name,
                                  ChildOptions options = {}, int ms = 5000);
