// The second line of "** COM PORT IS NOT AVAILABLE **": each reason with what it tells the
// user to do.
#include "app/open_reason.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::OpenFailure;
using platform::OpenFailureKind;

// Builds a permission failure for one fixed device and owner, so that a row varies just the two
// things that choose the wording: the mode bits and the group.
OpenFailure NoPermission(unsigned mode, const char* group) {
  OpenFailure f = platform::MakeOpenFailure(OpenFailureKind::kNoPermission, "/dev/ttyUSB0");
  // Octal permission bits, shown as octal digits too: 0640 comes out as "mode 640". 0660 lets the
  // group read and write, so that row expects the advice to join it.
  f.mode = mode;
  // May be empty: the expected line then names neither mode nor owner, though the owner below is
  // still set.
  f.group = group;
  f.owner = "root";
  return f;
}

// Compares whole sentences, so a change of wording in NotAvailableReason needs the same change in
// this table.
TEST(NotAvailableReason, EachReasonSaysWhyAndWhatToDo) {
  using K = OpenFailureKind;
  // Details left out of a failure shorten its line: kInUse without a pid says "another program",
  // and kOther without a system text stops after "could not be opened".
  const struct {
    OpenFailure failure;
    const char* line;
  } cases[] = {
      {platform::MakeOpenFailure(K::kMissing, "/dev/ttyUSB0", "No such file or directory"),
       "/dev/ttyUSB0 does not exist; vtset --list shows the serial devices there are"},
      // A group that may read and write: joining it is the remedy.
      {NoPermission(0660, "dialout"),
       "/dev/ttyUSB0: permission denied; join group dialout (sudo usermod -aG dialout $USER) "
       "and log in again"},
      // Group read only: joining would not help, and the line does not say it would.
      {NoPermission(0640, "dialout"),
       "/dev/ttyUSB0: permission denied (mode 640, owner root, group dialout); only its owner "
       "may open it"},
      {NoPermission(0600, "tty"),
       "/dev/ttyUSB0: permission denied (mode 600, owner root, group tty); only its owner may "
       "open it"},
      {NoPermission(0600, ""), "/dev/ttyUSB0: permission denied; run as a user that may open it"},
      {platform::MakeOpenFailure(K::kInUse, "/dev/pts/3", "locked", 4711),
       "/dev/pts/3 is in use by process 4711"},
      {[] {
         // A lambda, since the lock file's name is set after the failure is made; it adds the
         // parenthesis to the previous row's line.
         auto f = platform::MakeOpenFailure(K::kInUse, "/dev/pts/3", "locked", 4711);
         f.lockFile = "/run/lock/LCK..pts_3";
         return f;
       }(),
       "/dev/pts/3 is in use by process 4711 (lock file /run/lock/LCK..pts_3)"},
      {platform::MakeOpenFailure(K::kInUse, "/dev/pts/3"),
       "/dev/pts/3 is in use by another program"},
      {platform::MakeOpenFailure(K::kNotSerial, "/dev/null"),
       "/dev/null is not a serial device; vtset --list shows those there are"},
      {platform::MakeOpenFailure(K::kRefused, "rfc2217://127.0.0.1:7000"),
       "rfc2217://127.0.0.1:7000: connection refused (is the server running?)"},
      {platform::MakeOpenFailure(K::kNameNotFound, "rfc2217://unit.invalid:7000"),
       "rfc2217://unit.invalid:7000: host name not found"},
      {platform::MakeOpenFailure(K::kNoAnswer, "rfc2217://10.1.2.3:7000"),
       "rfc2217://10.1.2.3:7000: no answer within 5 s; check the host and the port"},
      {platform::MakeOpenFailure(K::kOther, "COM2:", "Device or resource busy"),
       "COM2: could not be opened: Device or resource busy"},
      {platform::MakeOpenFailure(K::kOther, "COM2:"), "COM2: could not be opened"},
  };
  // EXPECT, not ASSERT: one wrong row doesn't hide the rows after it.
  for (const auto& c : cases) EXPECT_EQ(NotAvailableReason(c.failure), c.line);
}

}  // namespace
