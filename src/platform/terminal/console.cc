#include "platform/terminal/console_device.h"
#include "platform/terminal/terminal_console.h"
#include "platform/error_stream.h"

namespace platform {
ConsoleDevice* g_installedConsole = nullptr;

namespace {

ConsoleDevice*& g_console = g_installedConsole;

ConsoleDevice& TerminalDefault() {
  static TerminalConsole terminal(0, ScreenStream());
  return terminal;
}

}  // namespace

ConsoleDevice& Console() { return g_console != nullptr ? *g_console : TerminalDefault(); }


}  // namespace platform
