/*
 * Runs a program as a child process, types to it through a pipe and gathers what it prints, from a
 * pipe or a raw terminal, so that a test can wait for given text. The waits for text share one
 * read loop, which keeps the bytes as received in raw_ and the text to search in output_. Output
 * is read only during those waits and WaitWithin. A pid_ above zero means a child not yet reaped.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "e2e_program.h"

Child::Child(std::vector<std::string> argv, ChildOptions options) : endSignal_(options.endSignal) {
  // Under wine a terminal on standard output is wine's console, which draws the rows itself
  // (its own cursor sequences about each one, wrapped at 80 columns): the Windows program's own
  // output is what a pipe receives, so that is what it writes to.
  if (VtsetIsWindows() && !argv.empty() && argv[0] == VtsetProgram()) {
    crLfEnds_ = true;
    if (!options.rowsInProgress) options.terminal = false;
  }
  int in[2], out[2];
  // Close-on-exec keeps these ends out of every program started later: a stray copy of the write
  // end would keep the child from seeing the end of its input. dup2 clears the flag on the copies
  // the child needs.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  bool outOk = false;
  if (options.terminal) {
    // out[0] the master, read here; out[1] the slave, the child's stdout.
    if (openpty(&out[0], &out[1], nullptr, nullptr, nullptr) == 0) {
      termios raw{};
      tcgetattr(out[1], &raw);
      // Raw mode stops the terminal from turning each LF into CR LF on its way here.
      cfmakeraw(&raw);
      tcsetattr(out[1], TCSANOW, &raw);
      fcntl(out[0], F_SETFD, FD_CLOEXEC);
      fcntl(out[1], F_SETFD, FD_CLOEXEC);
      outOk = true;
    }
  } else {
    outOk = pipe2(out, O_CLOEXEC) == 0;
  }
  if (!outOk) {
    close(in[0]);
    close(in[1]);
    return;
  }
  // Built before the fork: the child only calls what is safe there.
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    if (!options.stdinFile.empty()) {
      int i = open(options.stdinFile.c_str(), O_RDONLY | O_CLOEXEC);
      if (i < 0) _exit(126);
      dup2(i, 0);
    } else {
      dup2(in[0], 0);
    }
    dup2(out[1], 1);
    if (!options.stderrFile.empty()) {
      int e = open(options.stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      // If the file cannot be opened, the child keeps the standard error it inherited.
      if (e >= 0) dup2(e, 2);
    } else if (options.stderrToOutput) {
      dup2(out[1], 2);
    }
    // Comes after the files are opened, so their relative paths start from the caller's directory,
    // while a relative program path starts from options.dir.
    if (!options.dir.empty() && chdir(options.dir.c_str()) != 0) _exit(126);
    if (options.cpu >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(static_cast<size_t>(options.cpu), &set);
      if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  // While a copy of this end stayed open here, the reads would never see the end of the output.
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
}

Child::~Child() {
  if (pid_ > 0) {
    // The wait that follows has no limit, so endSignal_ must be one that ends the child.
    kill(pid_, endSignal_);
    waitpid(pid_, nullptr, 0);
  }
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

bool Child::Type(const std::string& keys) {
  return write(in_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

void Child::CloseInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

bool Child::WaitFor(const std::string& text, int ms, size_t from) {
  return Read(text, from, ms, /*quiet=*/true);
}

bool Child::WaitForWithin(const std::string& text, int ms) {
  return Read(text, 0, ms, /*quiet=*/false);
}

// With quiet, ms limits each silence: at 500, a child printing every 400 ms is waited for without
// end. Otherwise ms limits the whole wait. An empty text reads until the output ends.
bool Child::Read(const std::string& text, size_t from, int ms, bool quiet) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
  while (text.empty() || output_.find(text, from) == std::string::npos) {
    int left = quiet ? ms
                     : static_cast<int>(
                           std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now())
                               .count());
    pollfd p{out_, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) return false;
    char buf[4096];
    ssize_t n = read(out_, buf, sizeof buf);
    // A closed pipe reads as 0 and a terminal whose other side has closed as an error; both count
    // as the end.
    if (n <= 0) {
      if (heldCr_) output_ += '\r';
      heldCr_ = false;
      return text.empty();
    }
    raw_.append(buf, static_cast<size_t>(n));
    if (!crLfEnds_) {
      output_.append(buf, static_cast<size_t>(n));
      continue;
    }
    for (ssize_t i = 0; i < n; ++i) {
      // A CR is held until the next byte, even across reads: "a\r" then "\nb" gives "a\nb", while
      // "a\rb" keeps its CR.
      if (heldCr_ && buf[i] != '\n') output_ += '\r';
      heldCr_ = buf[i] == '\r';
      if (!heldCr_) output_ += buf[i];
    }
  }
  return true;
}

void Child::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

int Child::Reaped(int status) {
  // Cleared at once, since the system may give the number to another process that a later signal
  // would hit.
  pid_ = -1;
  if (WIFSIGNALED(status)) killedBy_ = WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Child::Wait() {
  int status = 0;
  if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
  return Reaped(status);
}

int Child::WaitWithin(int ms) {
  // Draining the output first lets a child blocked on a full pipe finish. Its exit then gets up to
  // 200 x 10 ms, 2 s beyond ms; after that, -1 leaves it running.
  WaitForWithin("", ms);
  for (int i = 0; i < 200 && pid_ > 0; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) return Reaped(status);
    poll(nullptr, 0, 10);
  }
  return -1;
}

int Child::Stop() {
  Signal(SIGTERM);
  return Wait();
}

std::unique_ptr<Child> StartVtsim(const std::vector<std::string>& args, std::string* name,
                                  ChildOptions options, int ms) {
  std::vector<std::string> argv{VTSIM_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  auto sim = std::make_unique<Child>(argv, options);
  // The first line printed becomes the name; if none comes within ms, the name is empty and the
  // child is still returned.
  sim->WaitForWithin("\n", ms);
  size_t nl = sim->Output().find('\n');
  *name = nl == std::string::npos ? "" : sim->Output().substr(0, nl);
  return sim;
}
