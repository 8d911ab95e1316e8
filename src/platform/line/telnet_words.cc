/*
 * Turns what the telnet parser reports into one-line trace events under the tag rfc2217. Each
 * option verb becomes a speaker, verb and option name. A com port subnegotiation goes to
 * ComPortText, which finds the command's name and has ValueText phrase its argument, while other
 * subnegotiations are logged by option name alone. The helpers keep no state, so a text depends
 * only on the bytes of its own command.
 */
#include "platform/line/telnet_words.h"

#include "platform/trace.h"

namespace platform::telnet {
namespace {

std::string OptionName(uint8_t option) {
  switch (option) {
    case kOptBinary:
      return "BINARY";
    case kOptEcho:
      return "ECHO";
    case kOptSga:
      return "SUPPRESS-GO-AHEAD";
    case kOptComPort:
      return "COM-PORT-OPTION";
    default:
      return "option " + std::to_string(option);
  }
}

const char* VerbName(uint8_t verb) {
  switch (verb) {
    case kWill:
      return "WILL";
    case kWont:
      return "WONT";
    case kDo:
      return "DO";
    default:
      return "DONT";
  }
}

// Indexed by command code, so the order must follow the codes from kSignature (0) to kPurgeData
// (12).
const char* const kCommandNames[] = {
    "SIGNATURE",           "SET-BAUDRATE",       "SET-DATASIZE",       "SET-PARITY",
    "SET-STOPSIZE",        "SET-CONTROL",        "NOTIFY-LINESTATE",   "NOTIFY-MODEMSTATE",
    "FLOWCONTROL-SUSPEND", "FLOWCONTROL-RESUME", "SET-LINESTATE-MASK", "SET-MODEMSTATE-MASK",
    "PURGE-DATA"};

std::string ValueText(uint8_t command, const uint8_t* v, size_t n) {
  // Bytes 0, 0, 37, 128 give 37 * 256 + 128 = 9600. A shorter value falls through to the default
  // case, which prints its first byte.
  if (command == kSetBaudrate && n >= 4)
    return std::to_string((uint32_t{v[0]} << 24) | (uint32_t{v[1]} << 16) | (uint32_t{v[2]} << 8) |
                          v[3]);
  if (n == 0) return "";
  const uint8_t x = v[0];
  switch (command) {
    case kSetParity: {
      static const char* const names[] = {"ask", "none", "odd", "even", "mark", "space"};
      return x < 6 ? names[x] : std::to_string(x);
    }
    case kSetStopsize:
      return x == kStop1 ? "1" : x == kStop2 ? "2" : x == kStop15 ? "1.5" : std::to_string(x);
    case kSetControl:
      switch (x) {
        case kControlNoFlow:
          return "no flow control";
        case kControlDtrOn:
          return "DTR on";
        case kControlDtrOff:
          return "DTR off";
        case kControlRtsOn:
          return "RTS on";
        case kControlRtsOff:
          return "RTS off";
        default:
          return std::to_string(x);
      }
    case kNotifyModemstate: {
      // The state byte in hex, then three of its bits: 0x30 reads "0x30 DSR active, CTS active,
      // DCD inactive".
      std::string s =
          "0x" + std::string(1, "0123456789ABCDEF"[x >> 4]) + "0123456789ABCDEF"[x & 15];
      s += (x & 0x20) ? " DSR active" : " DSR inactive";
      s += (x & 0x10) ? ", CTS active" : ", CTS inactive";
      s += (x & 0x80) ? ", DCD active" : ", DCD inactive";
      return s;
    }
    case kPurgeData:
      return x == kPurgeReceive ? "from the port" : x == kPurgeTransmit ? "to the port" : "both";
    default:
      return std::to_string(x);
  }
}

}  // namespace

std::string Words::ComPortText(const uint8_t* value, size_t n) {
  if (n == 0) return "empty com port command";
  uint8_t code = value[0];
  std::string text;
  bool reply = code >= kServerReply;
  // The offset comes off before the lookup, so both directions share one table: 101 becomes 1,
  // SET-BAUDRATE, marked as an answer.
  if (reply) code = static_cast<uint8_t>(code - kServerReply);
  text = code < std::size(kCommandNames) ? kCommandNames[code] : "command " + std::to_string(code);
  std::string v = ValueText(code, value + 1, n - 1);
  if (!v.empty()) text += " " + v;
  // The server sends the two notifications unasked, so their codes 106 and 107 are not marked as
  // answers.
  if (reply && code != kNotifyModemstate && code != kNotifyLinestate) text += " (answer)";
  return text;
}

void Words::OnOption(uint8_t verb, uint8_t option) {
  // The speaker is held as a bare pointer, so its string must outlive this object.
  TraceEvent("rfc2217", std::string(who_) + " " + VerbName(verb) + " " + OptionName(option));
}

void Words::OnSubneg(uint8_t option, const uint8_t* value, size_t n) {
  if (option != kOptComPort) {
    TraceEvent("rfc2217", std::string(who_) + " subnegotiation of " + OptionName(option));
    return;
  }
  TraceEvent("rfc2217", std::string(who_) + " " + ComPortText(value, n));
}

}  // namespace platform::telnet
