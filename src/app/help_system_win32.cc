/*
 * Supplies the Windows wording that PrintHelpAdditions prints between the shared help lines, from
 * a table built on the first call and returned by reference.
 */
#include "app/help_system.h"

const SystemHelp& ThisSystemHelp() {
  // Backslashes and quotes are escaped for C++: \\\\.\\COMn here reaches the screen as \\.\COMn.
  // Judge the width and indent of a line by the printed form.
  static const SystemHelp help = {
      {" port 1 to 4 is COM1 to COM4; any other port is a device, \\\\.\\COMn or //./COMn",
       "      (a bare COM7 is read as the action C); every number is then the baud"},
      {" quote ? and # for the prompt: vtset 1 9600 \"?\" in cmd.exe and PowerShell, and",
       "   vtset 1 9600 \"#\" in PowerShell, where a bare # starts a comment; in cmd.exe '?'",
       "   reaches vtset with its quotes and shows the usage. For example:",
       "   vtset 2 57600 \"?\"    vtset \\\\.\\COM7 F \"?\" \"#\"    vtset //./COM7 9600 G"},
      " --list     the ports the port drivers have registered (no port is opened)",
      {"            130 stopped by Ctrl-C or Ctrl-Break",
       "            129 the console window was closed"},
      {"",
       "The port is kept for this program alone: Windows opens it for one program at a",
       "time.",
       "More in vtset.txt, beside vtset.exe"},
  };
  return help;
}
