/*
 * Turns an OpenFailure into one line for the user. NotAvailableReason picks the wording by the
 * failure's kind and leaves the permission case to NoPermission, which looks at the group and mode
 * of the device. Nothing is stored between calls, and a kind without wording of its own still gets
 * a general line.
 */
#include "app/open_reason.h"

#include <cstdio>

#include "platform/line/rfc2217_line.h"

namespace {

// The mask keeps the nine permission bits, so a mode of 0100660 becomes "660". Three digits and
// the terminator fit in the buffer.
std::string Octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%03o", mode & 0777);
  return text;
}

std::string NoPermission(const platform::OpenFailure& f) {
  std::string head = f.device + ": permission denied";
  // Without a group name there is no group to advise joining, and the mode is left out too.
  if (f.group.empty()) return head + "; run as a user that may open it";
  // Group read and write: joining the group is what lets a user in.
  if ((f.mode & 0060) == 0060)
    return head + "; join group " + f.group + " (sudo usermod -aG " + f.group +
           " $USER) and log in again";
  // Reached when the group lacks read or write: for 0640 the test above gives 0040, not 0060, so
  // joining the group would not be enough to open the port both ways.
  return head + " (mode " + Octal(f.mode) + ", owner " +
         (f.owner.empty() ? std::string("unknown") : f.owner) + ", group " + f.group +
         "); only its owner may open it";
}

}  // namespace

std::string NotAvailableReason(const platform::OpenFailure& f) {
  using K = platform::OpenFailureKind;
  switch (f.kind) {
    case K::kMissing:
      return f.device + " does not exist; vtset --list shows the serial devices there are";
    case K::kNoPermission:
      return NoPermission(f);
    case K::kInUse:
      // A holder of zero or less means that no process can be named.
      if (f.holder > 0)
        return f.device + " is in use by process " + std::to_string(f.holder) +
               (f.lockFile.empty() ? "" : " (lock file " + f.lockFile + ")");
      return f.device + " is in use by another program";
    case K::kNotSerial:
      return f.device + " is not a serial device; vtset --list shows those there are";
    case K::kRefused:
      return f.device + ": connection refused (is the server running?)";
    case K::kNameNotFound:
      return f.device + ": host name not found";
    case K::kNoAnswer:
      // Whole seconds: the division drops any part of a second.
      return f.device + ": no answer within " + std::to_string(platform::kRfc2217ConnectMs / 1000) +
             " s; check the host and the port";
    // These kinds leave the switch for the general line below, which adds the detail when there is
    // one.
    case K::kOther:
    case K::kNone:
      break;
  }
  if (f.detail.empty()) return f.device + " could not be opened";
  return f.device + " could not be opened: " + f.detail;
}
