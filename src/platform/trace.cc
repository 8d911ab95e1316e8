/*
 * Builds stamped text lines and gathers them in one static buffer, which goes to the sink when the
 * next line does not fit, on a flush and at the close. Until TraceOpen succeeds, TraceEvent and
 * TraceBytes return at once; after it both pass finished lines to Append, so they leave in the
 * order traced. The buffer, its fill count and the start time are plain globals, used without a
 * lock.
 */
#include "platform/trace.h"

#include <cstdio>
#include <cstring>

#include "platform/time/time_source.h"
#include "platform/trace_sink.h"

namespace platform {

namespace trace_detail {
bool g_on = false;
}

namespace {

char g_buffer[kTraceBufferBytes];
size_t g_used = 0;
uint64_t g_startUs = 0;

void Append(const char* line, size_t n) {
  // Flushing first keeps the order: a line longer than the whole buffer then goes straight to the
  // sink, behind everything traced before it.
  if (g_used + n > sizeof g_buffer) TraceFlush();
  if (n > sizeof g_buffer) {
    TraceSinkWrite(line, n);
    return;
  }
  std::memcpy(g_buffer + g_used, line, n);
  g_used += n;
}

uint64_t SinceStartUs() {
  uint64_t now = Time().NowUs();
  // A clock reading not past the start gives 0, where the unsigned subtraction would wrap to a
  // huge time.
  return now > g_startUs ? now - g_startUs : 0;
}

// The time and kind that begin every line, into out: their length.
size_t Stamp(char* out, size_t room, uint64_t atUs, const char* kind) {
  int n = std::snprintf(out, room, "%11llu.%03u  %-9s ",
                        static_cast<unsigned long long>(atUs / 1000),
                        static_cast<unsigned>(atUs % 1000), kind);
  if (n < 0) return 0;
  // snprintf returns the length of the uncut text, so a cut stamp counts as room - 1, leaving out
  // the terminator.
  return static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
}

// The bytes in hex, then each printable one as itself: into out, which has room for 4 * n + 3
// characters. Its length.
size_t ByteText(char* out, const uint8_t* bytes, int n) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out[at++] = ' ';
    out[at++] = kHex[bytes[i] >> 4];
    out[at++] = kHex[bytes[i] & 15];
  }
  out[at++] = ' ';
  out[at++] = ' ';
  out[at++] = '|';
  for (int i = 0; i < n; ++i)
    out[at++] = bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
  out[at++] = '|';
  return at;
}

}  // namespace

std::string TraceLine(uint64_t atUs, const char* kind, const std::string& text) {
  char stamp[48];
  std::string line(stamp, Stamp(stamp, sizeof stamp, atUs, kind));
  line += text;
  line += '\n';
  return line;
}

std::string TraceByteText(const uint8_t* bytes, int n) {
  // Handled apart because ByteText writes four characters even for no bytes, one more than 4 * n +
  // 3 gives.
  if (n <= 0) return "  ||";
  std::string text(4 * static_cast<size_t>(n) + 3, ' ');
  text.resize(ByteText(text.data(), bytes, n));
  return text;
}

bool TraceOpen(const std::string& path, std::string* error) {
  TraceClose();
  if (!TraceSinkOpen(path, error)) return false;
  g_used = 0;
  g_startUs = Time().NowUs();
  trace_detail::g_on = true;
  return true;
}

void TraceFlush() {
  if (g_used == 0) return;
  TraceSinkWrite(g_buffer, g_used);
  g_used = 0;
}

void TraceClose() {
  if (!trace_detail::g_on) return;
  TraceFlush();
  TraceSinkClose();
  trace_detail::g_on = false;
}

void TraceEvent(const char* kind, const std::string& text) {
  if (!trace_detail::g_on) return;
  const std::string line = TraceLine(SinceStartUs(), kind, text);
  Append(line.data(), line.size());
}

void TraceBytes(bool fromPc, const uint8_t* bytes, int n) {
  if (!trace_detail::g_on) return;
  // Formatted in place, with no allocation: a download traces a line every few bytes.
  char line[48 + 4 * 16 + 4];
  const size_t stamp =
      Stamp(line, sizeof line, SinceStartUs(), fromPc ? kTraceToUnit : kTraceFromUnit);
  // The stamp stays at the front of line and each round overwrites only what follows it: 20 bytes
  // give lines of 16 and 4 with the same time.
  for (int i = 0; i < n; i += 16) {
    size_t len = stamp + ByteText(line + stamp, bytes + i, n - i < 16 ? n - i : 16);
    line[len++] = '\n';
    Append(line, len);
  }
}

}  // namespace platform
