// A serial port served over the network by an RFC 2217 server: "rfc2217://HOST:PORT", where
// HOST is a host name, an IPv4 address or an IPv6 address in brackets.
#pragma once
#include <memory>
#include <string>

#include "platform/line/serial_line.h"

namespace platform {

constexpr int kRfc2217ConnectMs = 5000;  // a refused or silent host fails the open after this

bool IsRfc2217Name(const std::string& name);
// Splits an rfc2217:// name into host (brackets removed) and port; false when malformed.
bool ParseRfc2217Name(const std::string& name, std::string* host, std::string* port);

// Connects and negotiates; nullptr (with the reason in *error) when the host cannot be reached.
std::unique_ptr<SerialLine> OpenRfc2217Line(const std::string& name, std::string* error);

}  // namespace platform
