// The run's trace: one line an event, stamped with the milliseconds since the trace began.
// Events go into a buffer of fixed size that is written out when it is full and when the
// trace is closed; the close is on the exit chain, so every way out (a halt, a signal) writes
// what was traced. With no trace open every hook is one test of TraceOn().
//
// A line reads:    "   1234.567  kind      text"
// Bytes read:      "   1234.567  PC->unit  80 5C 6B  |.\kdrm|" (hex, then the printable ones)
#pragma once
#include <cstdint>
#include <string>

namespace platform {

namespace trace_detail {
extern bool g_on;
}
inline bool TraceOn() { return trace_detail::g_on; }

// Opens the trace: "-" is standard error, anything else a file created or emptied. The clock
// starts now. False with the reason in *error when the file cannot be had.
bool TraceOpen(const std::string& path, std::string* error);
// Writes out what is buffered and ends the trace. Harmless when none is open.
void TraceClose();
// Writes out what is buffered now.
void TraceFlush();

// One event line: a kind (one word, at most nine characters) and its text.
void TraceEvent(const char* kind, const std::string& text);
// Bytes each way, one line per 16 bytes. fromPc: sent by the PC.
void TraceBytes(bool fromPc, const uint8_t* bytes, int n);

// The line format, shared with vtsim's log so that both ends of a run read the same.
std::string TraceLine(uint64_t atUs, const char* kind, const std::string& text);
// "80 5C 6B  |.\kdrm|": the bytes in hex, then each printable one as itself, '.' otherwise.
std::string TraceByteText(const uint8_t* bytes, int n);
constexpr const char* kTraceToUnit = "PC->unit";
constexpr const char* kTraceFromUnit = "unit->PC";

// The buffer's size: a trace never holds more than this in memory.
constexpr size_t kTraceBufferBytes = 64 * 1024;

}  // namespace platform
