#include "platform/console/console_device.h"
#include "platform/console/terminal_console.h"

namespace platform {
namespace {

ConsoleDevice* g_console = nullptr;

ConsoleDevice& TerminalDefault() {
  static TerminalConsole terminal;
  return terminal;
}

}  // namespace

ConsoleDevice& Console() { return g_console != nullptr ? *g_console : TerminalDefault(); }

void SetConsole(ConsoleDevice* console) { g_console = console; }

}  // namespace platform
