/*
 * Chooses how a line name is opened and keeps the reason of the last failure. OpenLine clears the
 * stored failure, lets OpenUntraced pick an opener, then settles the record and adds tracing when
 * that is on. Openers report through NoteOpenFailure during that call, so the clearing has to come
 * first.
 */
#include "platform/line/serial_line.h"

#include <cctype>
#include <utility>

#include "platform/line/rfc2217_line.h"
#include "platform/line/traced_line.h"
#include "platform/line/tty_line.h"
#include "platform/trace.h"

namespace platform {
LineOpener g_installedLineOpener;

namespace {

LineOpener& g_opener = g_installedLineOpener;
OpenFailure g_failure;

}  // namespace

// The port number of "COM1".."COM4", with or without the colon and in any case; 0 otherwise.
int ComPortNumber(const std::string& name) {
  // A fifth character has to be the colon: "COM10" gives 0, not 1.
  if (name.size() != 4 && !(name.size() == 5 && name[4] == ':')) return 0;
  if (std::toupper(static_cast<unsigned char>(name[0])) != 'C' ||
      std::toupper(static_cast<unsigned char>(name[1])) != 'O' ||
      std::toupper(static_cast<unsigned char>(name[2])) != 'M')
    return 0;
  if (name[3] < '1' || name[3] > '4') return 0;
  return name[3] - '0';
}


bool LineOpenerReplaced() { return static_cast<bool>(g_opener); }

const OpenFailure& LastOpenFailure() { return g_failure; }

void NoteOpenFailure(OpenFailure failure) { g_failure = std::move(failure); }

namespace {

std::unique_ptr<SerialLine> OpenUntraced(const std::string& name, std::string* error) {
  if (g_opener) return g_opener(name, error);
  if (IsRfc2217Name(name)) return OpenRfc2217Line(name, error);
  if (name.empty()) {
    if (error) *error = "no device named";
    return nullptr;
  }
  return OpenTtyLine(DeviceForPortName(name), error);
}

}  // namespace

std::unique_ptr<SerialLine> OpenLine(const std::string& name, std::string* error) {
  g_failure = {};
  // Kept locally, so the failure record and the trace have the reason even when the caller passes
  // no error.
  std::string why;
  std::unique_ptr<SerialLine> line = OpenUntraced(name, &why);
  if (!line && g_failure.kind == OpenFailureKind::kNone)
    g_failure = MakeOpenFailure(OpenFailureKind::kOther, name, why);
  // Success wipes whatever an opener noted on the way.
  if (line) g_failure = {};
  if (error) *error = why;
  if (!TraceOn()) return line;
  if (!line) TraceEvent("line", "cannot open " + name + ": " + why);
  return TracedLine(std::move(line), name);
}

}  // namespace platform
