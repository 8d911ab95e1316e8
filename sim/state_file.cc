/*
 * Turns a UnitState into "name=value" text and back, and moves that text to and from disk. Saving
 * runs StateText and hands the result to an OutputFile; loading reads the file whole and runs
 * ParseStateText on it. Writer and parser must agree on field names, number forms and escapes, so
 * a change to one side needs the other.
 */
#include "state_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/output_file.h"

namespace sim {

namespace {

const char kHex[] = "0123456789ABCDEF";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A newline becomes \x0A, so a value can't break its line. The unsigned copy keeps the table index
// in range: byte 0xE9 gives digits 14 and 9, written \xE9.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (u < 0x20 || u >= 0x7F) {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

bool Unescape(const std::string& s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '\\') {
      out += '\\';
      i += 1;
    } else if (i + 3 < s.size() && s[i + 1] == 'x' && HexDigit(s[i + 2]) >= 0 &&
               HexDigit(s[i + 3]) >= 0) {
      // For \x0A this is 0 * 16 + 10; skipping 3 here plus the loop's own step passes all four
      // characters.
      out += static_cast<char>(HexDigit(s[i + 2]) * 16 + HexDigit(s[i + 3]));
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

// Base 0 reads both the decimal and the 0x numbers StateText writes; a leading zero means octal,
// so 010 is 8. errno is cleared first because strtoul reports overflow through it. out is set only
// on success.
bool ParseNumber(const std::string& s, unsigned long max, unsigned long& out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > max || s[0] == '-') return false;
  out = v;
  return true;
}

}  // namespace

std::string StateText(const UnitState& st) {
  // The text needs at most 112 characters, with a ten-digit baud and a twenty-digit block size;
  // redo that sum when adding a field.
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "pcBaud=%u\ndataSource=0x%02X\ndataOption=0x%02X\nmodeByte=0x%02X\n"
                "flashStatus=0x%02X\nblockSize=%zu\n",
                st.pcBaud, st.dataSource, st.dataOption, st.modeByte, st.flashStatus,
                st.blockSize);
  std::string text = "# vtsim unit state\n";
  text += buf;
  text += "identification=" + Escape(st.identification) + "\n";
  text += "serial=" + Escape(st.serial) + "\n";
  text += "data=";
  for (uint8_t b : st.data) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  text += "\n";
  return text;
}

// Fields are stored as their lines are read, so a failure leaves the earlier ones changed in st. A
// repeated name takes its last value.
bool ParseStateText(const std::string& text, UnitState& st, std::string* error) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  auto fail = [&](const char* why) {
    if (error) *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    // The first '=' splits the line; later ones belong to the value, as Escape leaves them alone.
    size_t eq = line.find('=');
    if (eq == std::string::npos) return fail("no '='");
    std::string name = line.substr(0, eq), value = line.substr(eq + 1);
    unsigned long v = 0;
    if (name == "pcBaud") {
      if (!ParseNumber(value, 1'000'000, v) || v == 0) return fail("bad baud");
      st.pcBaud = static_cast<uint32_t>(v);
    } else if (name == "dataSource" || name == "dataOption" || name == "modeByte" ||
               name == "flashStatus") {
      if (!ParseNumber(value, 255, v)) return fail("not a byte");
      uint8_t b = static_cast<uint8_t>(v);
      (name == "dataSource"   ? st.dataSource
       : name == "dataOption" ? st.dataOption
       : name == "modeByte"   ? st.modeByte
                              : st.flashStatus) = b;
    } else if (name == "blockSize") {
      if (!ParseNumber(value, 65535, v)) return fail("bad block size");
      st.blockSize = v;
    } else if (name == "identification" || name == "serial") {
      std::string s;
      if (!Unescape(value, s)) return fail("bad escape");
      (name == "serial" ? st.serial : st.identification) = s;
    } else if (name == "data") {
      // An even length keeps value[i + 1] inside the string below. An empty value passes and
      // empties the stored data.
      if (value.size() % 2 != 0) return fail("odd number of hex digits");
      std::vector<uint8_t> data;
      data.reserve(value.size() / 2);
      for (size_t i = 0; i < value.size(); i += 2) {
        int hi = HexDigit(value[i]), lo = HexDigit(value[i + 1]);
        if (hi < 0 || lo < 0) return fail("not hex");
        data.push_back(static_cast<uint8_t>(hi * 16 + lo));
      }
      st.data = std::move(data);
    }
  }
  return true;
}

bool LoadStateFile(const std::string& path, UnitState& state, bool* found, std::string* error) {
  *found = false;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return true;
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  *found = true;
  std::ostringstream text;
  text << in.rdbuf();
  // Parsing into a copy keeps the caller's state whole if a later line is bad, and fields the file
  // doesn't name keep their present values.
  UnitState loaded = state;
  std::string why;
  if (!ParseStateText(text.str(), loaded, &why)) {
    if (error) *error = path + ": " + why;
    return false;
  }
  state = std::move(loaded);
  return true;
}

bool SaveStateFile(const std::string& path, const UnitState& state, std::string* error) {
  // Written whole beside the file and renamed into place (a link stays a link, its target is
  // replaced), so that a reader or a crash never sees half a file.
  platform::OutputFile file;
  std::string why;
  std::string text = StateText(state);
  bool ok = file.Open(path, platform::OutputUse::kReplace, &why);
  if (ok && !file.Write(text.data(), text.size(), &why)) {
    why = "cannot write " + path + ": " + why;
    ok = false;
  }
  // Close runs only after a full write, and its failure fails the save too.
  ok = ok && file.Close(&why);
  if (!ok && error) *error = why;
  return ok;
}

}  // namespace sim
