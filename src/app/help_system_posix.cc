/*
 * Supplies the POSIX wording that PrintHelpAdditions prints between the shared help lines, from a
 * table built on the first call and returned by reference.
 */
#include "app/help_system.h"

const SystemHelp& ThisSystemHelp() {
  // The initializers follow the member order of SystemHelp, so a field added there needs its text
  // at the same place here.
  static const SystemHelp help = {
      {" port may be a device, e.g. /dev/ttyUSB0 or a link in /dev/serial/by-id/;",
       "      every number is then the baud"},
      {" quote ? and # for the shell: vtset 2 57600 '?'    vtset 2 F '?' '#'"},
      " --list     the serial devices present (no port is opened)",
      {"            128+N stopped by signal N"},
      {"",
       "The port is kept for this program alone: a lock file /run/lock/LCK..NAME (as",
       "other serial programs keep), flock and the exclusive flag.",
       "More in the manual page: man vtset"},
  };
  return help;
}
