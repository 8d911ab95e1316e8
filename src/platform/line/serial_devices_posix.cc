/*
 * Lists serial devices by reading directories, links and small text files. ListSerialDevices makes
 * two passes: the by-id links with their resolved targets, then the tty class names, filtered by
 * kFamilies, ordered by number and described by About. An adapter can therefore appear twice, as a
 * link and as its tty. The helpers turn a failed lookup into an empty result, so a missing
 * directory or attribute shortens the output and raises no error.
 */
#include "platform/line/serial_devices.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>

namespace platform {
namespace {

constexpr char kById[] = "/dev/serial/by-id";
constexpr char kTtyClass[] = "/sys/class/tty";

std::vector<std::string> DirNames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  // readdir returns names in no set order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string Resolved(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::string LinkName(const std::string& link) {
  char buf[PATH_MAX];
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string target(buf, static_cast<size_t>(n));
  // With no slash, rfind gives npos and npos + 1 wraps to 0, which keeps the whole target.
  return target.substr(target.rfind('/') + 1);
}

// The driver, then the maker and product, from the tty's device and the devices above it
// (a USB adapter keeps its names a few levels up).
std::string About(const std::string& tty) {
  // Resolved first, so that trimming the last component each round gives the real parent
  // directory, not the parent of a link. An empty result skips the loop and leaves the description
  // empty.
  std::string dir = Resolved(std::string(kTtyClass) + "/" + tty + "/device");
  std::string driver, maker, product;
  for (int up = 0; up < 5 && dir.size() > 1; ++up) {
    if (driver.empty()) {
      std::string d = LinkName(dir + "/driver");
      // A skipped name leaves driver empty, so the next level up is tried.
      if (d != "port" && d != "ctrl") driver = d;  // the serial core's own say nothing
    }
    if (product.empty() && Exists(dir + "/product")) {
      // Both names come from the nearest directory with a product file, so they describe the same
      // device.
      product = FirstLine(dir + "/product");
      maker = FirstLine(dir + "/manufacturer");
    }
    dir = dir.substr(0, dir.rfind('/'));
  }
  std::string names = maker.empty() ? product : product.empty() ? maker : maker + " " + product;
  if (driver.empty()) return names;
  return names.empty() ? driver : driver + ", " + names;
}

// A ttyS port has a UART behind it when the serial core knows its type (0 is none).
bool HasUart(const std::string& tty) {
  std::string type = FirstLine(std::string(kTtyClass) + "/" + tty + "/type");
  return !type.empty() && std::strtol(type.c_str(), nullptr, 10) > 0;
}

struct Family {
  const char* prefix;
  bool needsUart;
};
constexpr Family kFamilies[] = {{"ttyUSB", false}, {"ttyACM", false}, {"ttyS", true}};

// The number after the family's prefix, or -1 when the rest is not a number.
long Number(const std::string& name, size_t prefixLen) {
  if (name.size() == prefixLen) return -1;
  long n = 0;
  for (size_t i = prefixLen; i < name.size(); ++i) {
    // Turns away names that merely share the prefix, as "ttySAC0" does with "ttyS".
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

}  // namespace

std::vector<SerialDeviceEntry> ListSerialDevices() {
  std::vector<SerialDeviceEntry> list;
  for (const std::string& name : DirNames(kById)) {
    std::string link = std::string(kById) + "/" + name;
    std::string target = Resolved(link);
    // A dangling link stays listed, with a placeholder for its target.
    list.push_back({link, target.empty() ? "(nothing)" : target, ""});
  }
  std::vector<std::string> ttys = DirNames(kTtyClass);
  for (const Family& family : kFamilies) {
    std::string prefix = family.prefix;
    std::vector<std::pair<long, std::string>> found;
    for (const std::string& name : ttys) {
      if (name.rfind(prefix, 0) != 0) continue;
      long n = Number(name, prefix.size());
      if (n < 0 || (family.needsUart && !HasUart(name))) continue;
      found.emplace_back(n, name);
    }
    // Pairs compare by number first: ttyUSB2 comes before ttyUSB10, which DirNames had the other
    // way round.
    std::sort(found.begin(), found.end());
    for (const auto& [n, name] : found) list.push_back({"/dev/" + name, "", About(name)});
  }
  return list;
}

}  // namespace platform
