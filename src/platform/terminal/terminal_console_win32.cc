// The console on Windows. Keys come from the console's input records (an extended key is 0
// and its scan code, as the program expects) or, when stdin is a pipe or a file, from a reader
// thread, since a pipe cannot be waited on; those bytes go through the same decoder as on a
// terminal, and an Esc's pause is waited out as there. Output to a console goes as UTF-16
// through WriteConsoleW, so the box characters show whatever the console's code page; to a file
// or pipe it is the plain text, lines ending in CR LF. The first write that fails halts the run
// as on the other systems.
#include <windows.h>
#include <io.h>

#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/terminal/console_keys_win32.h"
#include "platform/terminal/esc_pause.h"
#include "platform/terminal/terminal_console.h"
#include "platform/exit_chain.h"
#include "platform/signals.h"
#include "platform/signals_win32.h"
#include "platform/system_error_win32.h"
#include "platform/time/time_source.h"
#include "platform/time/wait_handles_win32.h"

namespace platform {
namespace {

constexpr size_t kReadAhead = 64;

HANDLE OsHandle(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

// Keys that are only modifiers or locks give nothing by themselves.
bool IsModifier(WORD vk) {
  switch (vk) {
    case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_CAPITAL: case VK_NUMLOCK:
    case VK_SCROLL: case VK_LWIN: case VK_RWIN: case VK_APPS:
      return true;
    default:
      return false;
  }
}

// The character of a key in the program's 8-bit set: ASCII as it is, others through the
// console's input code page; 0 when it has none.
uint8_t KeyChar(WCHAR c, unsigned codePage) {
  if (c < 0x80) return static_cast<uint8_t>(c);
  char out = 0;
  BOOL lossy = FALSE;
  if (WideCharToMultiByte(codePage, 0, &c, 1, &out, 1, nullptr, &lossy) != 1 || lossy)
    return 0;
  return static_cast<uint8_t>(out);
}

// Bytes from a pipe or file, read on a thread of their own; the event is set while some wait.
class PipeReader {
 public:
  explicit PipeReader(HANDLE in) : in_(in), ready_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    std::thread([this] { Run(); }).detach();  // lives as long as the process
  }
  HANDLE Ready() const { return ready_; }
  // Takes what has arrived; true once the input has ended and all was taken.
  bool Take(std::string* bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes->swap(buffer_);
    buffer_.clear();
    if (!ended_) ResetEvent(ready_);
    return ended_ && bytes->empty();
  }

 private:
  void Run() {
    char buf[kReadAhead];
    for (;;) {
      DWORD n = 0;
      bool ok = ReadFile(in_, buf, sizeof buf, &n, nullptr) != 0;
      std::lock_guard<std::mutex> lock(mutex_);
      if (ok && n > 0) {
        buffer_.append(buf, n);
      } else if (!ok || n == 0) {
        ended_ = true;  // end of file, a closed pipe, or an input that cannot be read
      }
      SetEvent(ready_);
      if (ended_) return;
    }
  }

  HANDLE in_;
  HANDLE ready_;
  std::mutex mutex_;
  std::string buffer_;
  bool ended_ = false;
};

struct WinState {
  bool known = false;
  HANDLE in = INVALID_HANDLE_VALUE;
  HANDLE out = INVALID_HANDLE_VALUE;
  bool consoleIn = false;
  bool consoleOut = false;
  std::deque<uint8_t> keys;  // from console records
  PipeReader* reader = nullptr;
};

// Each console's own state, by the console it belongs to (the class keeps the POSIX form).
std::map<const void*, WinState>& States() {
  static std::map<const void*, WinState> states;
  return states;
}

WinState& StateOf(const void* console, int inFd, int outFd) {
  WinState& s = States()[console];
  if (!s.known) {
    s.known = true;
    s.in = OsHandle(inFd);
    s.out = OsHandle(outFd);
    s.consoleIn = IsConsole(s.in);
    s.consoleOut = IsConsole(s.out);
  }
  return s;
}

// The keyboard is waited on only while a key read waits: unread keys would wake every other
// wait of the program at once.
class WatchWhileWaiting {
 public:
  explicit WatchWhileWaiting(HANDLE h) : h_(h) { WatchHandle(h_); }
  ~WatchWhileWaiting() { UnwatchHandle(h_); }

 private:
  HANDLE h_;
};

constexpr int kClosedWindowCode = 129;  // 128 + SIGHUP, the halt of a close event

// A console made for this program alone (started from Explorer) closes with it: the closing
// words would vanish unread. Such a window stays until the user closes it (or presses Ctrl-C).
void HoldWindowOpen() {
  // The window itself is going (its close is the halt): the system ends the process shortly.
  if (exit_state::haltCode == kClosedWindowCode) return;
  DWORD list[2];
  if (GetConsoleProcessList(list, 2) != 1) return;
  if (HANDLE wake = SignalWakeEvent()) WaitForSingleObject(wake, INFINITE);
}

}  // namespace

std::string ConsoleKeyBytes(const ConsoleKey& key, unsigned codePage) {
  std::string one;
  if (!key.down) return one;
  if (key.character != 0) {
    if (uint8_t c = KeyChar(key.character, codePage)) one += static_cast<char>(c);
  } else if (!IsModifier(key.virtualKey)) {
    one += '\0';
    one += static_cast<char>(key.scanCode & 0xFF);
  }
  std::string all;
  for (uint16_t r = 0; r < (key.repeat ? key.repeat : 1); ++r) all += one;
  return all;
}

struct TerminalConsole::SavedMode {
  DWORD inMode = 0;
  DWORD outMode = 0;
};

TerminalConsole::TerminalConsole(int inFd, int outFd)
    : inFd_(inFd), outFd_(outFd), plain_(!IsConsole(OsHandle(outFd))), plainEncoder_("\r\n") {}

TerminalConsole::~TerminalConsole() {
  Restore();
  // A pipe reader still blocked in its read keeps its own state: it lives on, detached.
  States().erase(this);
}

void TerminalConsole::Start() {
  WinState& s = StateOf(this, inFd_, outFd_);
  if (saved_ || !s.consoleIn) return;
  auto saved = std::make_unique<SavedMode>();
  if (!GetConsoleMode(s.in, &saved->inMode)) return;
  // Keys one by one, not echoed; Ctrl-C stays a control event, which halts the program
  // through its exit procedures.
  SetConsoleMode(s.in, ENABLE_PROCESSED_INPUT | ENABLE_EXTENDED_FLAGS);
  if (s.consoleOut && GetConsoleMode(s.out, &saved->outMode))
    SetConsoleMode(s.out, saved->outMode | ENABLE_PROCESSED_OUTPUT |
                              ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  saved_ = std::move(saved);
  // Only a window someone looks at is held: with output to a file or pipe (a script, a
  // service) the program ends at once whatever the console's process list says.
  static bool holdRegistered = false;
  if (!holdRegistered && s.consoleOut) {
    holdRegistered = true;
    AddExitProc(HoldWindowOpen);
  }
}

void TerminalConsole::Restore() {
  EndOpenRow();
  Flush();
  if (!saved_) return;
  WinState& s = StateOf(this, inFd_, outFd_);
  SetConsoleMode(s.in, saved_->inMode);
  if (s.consoleOut && saved_->outMode != 0) SetConsoleMode(s.out, saved_->outMode);
  saved_.reset();
}

void TerminalConsole::Flush() {
  if (outFd_ == 1) std::fflush(stdout);  // anything printed through stdio goes first
  WinState& s = StateOf(this, inFd_, outFd_);
  if (!outputBroken_ && !pending_.empty()) {
    DWORD err = ERROR_DISK_FULL;  // a write that took nothing without a reason
    if (s.consoleOut) {
      int n = MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(pending_.size()),
                                  nullptr, 0);
      std::wstring wide(static_cast<size_t>(n), L'\0');
      MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(pending_.size()),
                          wide.data(), n);
      DWORD done = 0;
      while (done < wide.size()) {
        DWORD w = 0;
        const bool ok = WriteConsoleW(s.out, wide.data() + done,
                                      static_cast<DWORD>(wide.size() - done), &w, nullptr) != 0;
        if (!ok || w == 0) {
          if (!ok) err = GetLastError();
          outputBroken_ = true;  // the window has gone
          break;
        }
        done += w;
      }
    } else {
      size_t done = 0;
      while (done < pending_.size()) {
        DWORD w = 0;
        const bool ok = WriteFile(s.out, pending_.data() + done,
                                  static_cast<DWORD>(pending_.size() - done), &w, nullptr) != 0;
        if (!ok || w == 0) {
          // The reader has gone (ERROR_NO_DATA, ERROR_BROKEN_PIPE), the disk is full.
          if (!ok) err = GetLastError();
          outputBroken_ = true;
          break;
        }
        done += w;
      }
    }
    pending_.clear();
    if (outputBroken_) HaltForFailedConsoleWrite(outFd_, SystemErrorText(err));
  }
  pending_.clear();
}

void TerminalConsole::EndInput() {
  ended_ = true;
  decoder_.EndOfInput();
}

void TerminalConsole::ReadInput() {
  WinState& s = StateOf(this, inFd_, outFd_);
  uint64_t now = Time().NowUs();
  if (ended_) return;
  if (s.consoleIn) {
    DWORD count = 0;
    while (s.keys.size() < kReadAhead && GetNumberOfConsoleInputEvents(s.in, &count) && count > 0) {
      INPUT_RECORD records[16];
      DWORD got = 0;
      if (!ReadConsoleInputW(s.in, records, 16, &got) || got == 0) break;
      for (DWORD i = 0; i < got; ++i) {
        if (records[i].EventType != KEY_EVENT) continue;  // mouse, focus and size: not keys
        const KEY_EVENT_RECORD& k = records[i].Event.KeyEvent;
        ConsoleKey key{k.bKeyDown != 0, k.wRepeatCount, k.wVirtualKeyCode, k.wVirtualScanCode,
                       k.uChar.UnicodeChar};
        for (char c : ConsoleKeyBytes(key, GetConsoleCP())) s.keys.push_back(static_cast<uint8_t>(c));
      }
    }
    return;
  }
  if (s.in == INVALID_HANDLE_VALUE) {
    EndInput();
    return;
  }
  if (s.reader == nullptr) s.reader = new PipeReader(s.in);
  std::string bytes;
  bool end = s.reader->Take(&bytes);
  if (!bytes.empty()) decoder_.Feed(now, bytes);
  if (end) EndInput();
  decoder_.Settle(now);
}

bool TerminalConsole::KeyPressed() {
  ReadInput();
  WinState& s = StateOf(this, inFd_, outFd_);
  if (s.keys.empty() && !decoder_.HasKey() && decoder_.Pending()) {
    WatchWhileWaiting watch(s.reader->Ready());
    WaitOutEscPause(decoder_, [this] { ReadInput(); });
  }
  return !s.keys.empty() || decoder_.HasKey();
}

uint8_t TerminalConsole::ReadKey() {
  Flush();
  WinState& s = StateOf(this, inFd_, outFd_);
  while (true) {
    ReadInput();
    if (!s.keys.empty()) {
      uint8_t k = s.keys.front();
      s.keys.pop_front();
      return k;
    }
    if (decoder_.HasKey()) return decoder_.TakeKey();
    if (ended_) return 27;
    WatchWhileWaiting watch(s.consoleIn ? s.in : s.reader->Ready());
    if (decoder_.Pending())
      WaitOutEscPause(decoder_, [this] { ReadInput(); });
    else
      IdleWait();
  }
}

bool TerminalConsole::InputEnded() {
  ReadInput();
  return ended_ && !decoder_.HasKey() && !decoder_.Pending() && StateOf(this, inFd_, outFd_).keys.empty();
}

}  // namespace platform
