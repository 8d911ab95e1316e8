/*
 * Formats text, asks yes-or-no questions on the shared console and keeps the mouse capture as a
 * plain handle in g_capture. Nothing here acts on that handle; CaptureWindow16 and
 * Window32FromWindow16 let a caller turn it into its 32-bit form.
 */
#include "platform/winapi/win16_user.h"

#include <cstring>
#include <string>

#include "platform/terminal/console_device.h"

namespace platform {
namespace {

uint16_t g_capture = 0;

// Appends to out within size, keeping room for the zero.
struct Sink {
  char* out;
  size_t size;
  size_t n = 0;
  void Put(char c) {
    // Counts past the end as well: with size 4, "abcde" stores three characters and leaves n at 5,
    // which wvsprintf cuts to 3.
    if (n + 1 < size) out[n] = c;
    ++n;
  }
  void Put(const char* s) {
    while (*s) Put(*s++);
  }
};

}  // namespace

int wvsprintf(char* out, size_t size, const char* format, const uintptr_t* args) {
  if (out == nullptr || size == 0 || format == nullptr) return 0;
  Sink sink{out, size};
  for (const char* f = format; *f; ++f) {
    if (*f != '%') {
      sink.Put(*f);
      continue;
    }
    ++f;
    bool isLong = false;
    if (*f == 'l') {
      isLong = true;
      ++f;
    }
    switch (*f) {
      case 's': {
        const char* s = reinterpret_cast<const char*>(*args++);
        sink.Put(s ? s : "(null)");
        break;
      }
      case 'd':
      case 'i': {
        // The cast picks the width: the word 0xFFFF is -1 for %d and 65535 for %ld.
        int64_t v = isLong ? static_cast<int32_t>(*args++) : static_cast<int16_t>(*args++);
        sink.Put(std::to_string(v).c_str());
        break;
      }
      case 'u': {
        uint64_t v = isLong ? static_cast<uint32_t>(*args++) : static_cast<uint16_t>(*args++);
        sink.Put(std::to_string(v).c_str());
        break;
      }
      case '%':
        sink.Put('%');
        break;
      case '\0':
        // Steps back so the loop's own ++f lands on the zero instead of beyond it.
        --f;  // a lone % at the end: nothing more to format
        break;
      default:
        sink.Put('%');
        sink.Put(*f);
        break;
    }
  }
  size_t written = sink.n < size ? sink.n : size - 1;
  out[written] = '\0';
  return static_cast<int>(written);
}

int16_t MessageBox(uint16_t owner, const char* text, const char* title, uint16_t style) {
  (void)owner;
  // The low four bits hold the kind of box, so icon bits such as 0x0020 do not matter.
  if ((style & 0x000F) != MB_YESNO) return IDNO;
  ConsoleDevice& con = Console();
  if (con.CursorCol() != 1) con.LineEnd();
  con.WriteText(title ? title : "");
  con.LineEnd();
  con.WriteText(text ? text : "");
  con.WriteText(" (Y/N) ");
  con.Flush();
  int16_t answer = IDNO;
  for (;;) {
    // Keys still waiting count even after input has ended.
    if (con.InputEnded() && !con.KeyPressed()) break;
    uint8_t key = con.ReadKey();
    if (key == 0) {  // an extended key: its scan code follows and answers nothing
      // Read away here, since a scan code of 0x59 would otherwise pass for Y.
      if (con.KeyPressed()) con.ReadKey();
      continue;
    }
    if (key == 'Y' || key == 'y') {
      answer = IDYES;
      break;
    }
    if (key == 'N' || key == 'n') break;
  }
  con.WriteText(answer == IDYES ? "Y" : "N");
  con.LineEnd();
  con.Flush();
  return answer;
}

bool IsWindow(uint16_t window) { return window == kConsoleWindow16; }

uint16_t SetCapture(uint16_t window) {
  // Restoring a previous 0 takes ReleaseCapture, because SetCapture refuses 0 as no window.
  uint16_t previous = g_capture;
  if (IsWindow(window)) g_capture = window;
  return previous;
}

void ReleaseCapture() { g_capture = 0; }

uint16_t CaptureWindow16() { return g_capture; }

uint32_t Window32FromWindow16(uint16_t window) {
  return IsWindow(window) ? kConsoleWindow32 : 0;
}

}  // namespace platform
