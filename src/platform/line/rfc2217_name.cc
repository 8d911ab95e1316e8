#include <cctype>
#include <string>

#include "platform/line/rfc2217_line.h"

namespace platform {

bool IsRfc2217Name(const std::string& name) {
  static const char kScheme[] = "rfc2217://";
  if (name.size() < sizeof kScheme - 1) return false;
  for (size_t i = 0; i < sizeof kScheme - 1; ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != kScheme[i]) return false;
  return true;
}

bool ParseRfc2217Name(const std::string& name, std::string* host, std::string* port) {
  if (!IsRfc2217Name(name)) return false;
  std::string rest = name.substr(10);
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  size_t colon;
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
      return false;
    *host = rest.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = rest.rfind(':');
    if (colon == std::string::npos) return false;
    *host = rest.substr(0, colon);
    if (host->find(':') != std::string::npos) return false;  // IPv6 wants its brackets
  }
  *port = rest.substr(colon + 1);
  if (host->empty() || host->find_first_of("/?#@ ") != std::string::npos) return false;
  if (port->empty() || port->size() > 5) return false;
  for (char c : *port)
    if (c < '0' || c > '9') return false;
  // At most five digits get here, so 99999 is the largest value and std::stoi cannot throw.
  int number = std::stoi(*port);
  return number >= 1 && number <= 65535;
}

}  // namespace platform
