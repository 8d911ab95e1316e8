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

void Append(const std::string& line) {
  if (g_used + line.size() > sizeof g_buffer) TraceFlush();
  if (line.size() > sizeof g_buffer) {
    TraceSinkWrite(line.data(), line.size());
    return;
  }
  std::memcpy(g_buffer + g_used, line.data(), line.size());
  g_used += line.size();
}

uint64_t SinceStartUs() {
  uint64_t now = Time().NowUs();
  return now > g_startUs ? now - g_startUs : 0;
}

}  // namespace

std::string TraceLine(uint64_t atUs, const char* kind, const std::string& text) {
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%11llu.%03u  %-9s ",
                static_cast<unsigned long long>(atUs / 1000), static_cast<unsigned>(atUs % 1000),
                kind);
  std::string line = stamp;
  line += text;
  line += '\n';
  return line;
}

std::string TraceByteText(const uint8_t* bytes, int n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  std::string shown;
  for (int i = 0; i < n; ++i) {
    if (i > 0) hex += ' ';
    hex += kHex[bytes[i] >> 4];
    hex += kHex[bytes[i] & 15];
    shown += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
  }
  return hex + "  |" + shown + "|";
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
  Append(TraceLine(SinceStartUs(), kind, text));
}

void TraceBytes(bool fromPc, const uint8_t* bytes, int n) {
  if (!trace_detail::g_on) return;
  const uint64_t at = SinceStartUs();
  for (int i = 0; i < n; i += 16) {
    int part = n - i < 16 ? n - i : 16;
    Append(TraceLine(at, fromPc ? kTraceToUnit : kTraceFromUnit, TraceByteText(bytes + i, part)));
  }
}

}  // namespace platform
