// A serial line that writes every exchange to the trace: bytes each way as they are read and
// accepted, line settings, DTR and RTS switched, DSR, CTS and DCD as they are seen to change,
// purges. Put around a line only when a trace is open, so an untraced run pays nothing.
#pragma once
#include <memory>
#include <string>

#include "platform/line/serial_line.h"

namespace platform {

std::unique_ptr<SerialLine> TracedLine(std::unique_ptr<SerialLine> line, const std::string& name);

}  // namespace platform
