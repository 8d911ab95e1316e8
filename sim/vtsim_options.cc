#include "vtsim_options.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace sim {

namespace {

// With base 0 the prefix picks the radix: 0x10 is 16, 10 is ten and 010 is 8. out is written on
// success alone, so a caller's earlier value survives bad text.
bool Number(const std::string& s, unsigned long max, unsigned long& out) {
  // strtoul would take -1 and wrap it to a huge value, so a leading sign is refused first.
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  // strtoul sets errno on overflow but does not clear it on success; a stale error would refuse a
  // good number.
  errno = 0;
  char* end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, 0);
  // *end catches text left over, such as the x in 12x.
  if (errno != 0 || *end != '\0' || v > max) return false;
  out = v;
  return true;
}

bool Byte(const std::string& s, uint8_t& out) {
  unsigned long v = 0;
  if (!Number(s, 255, v)) return false;
  out = static_cast<uint8_t>(v);
  return true;
}

bool Modem(const std::string& s, ModemLines& m) {
  unsigned long ms = 0;
  // The member pointer says which time field the prefix fills, so after: and flicker: share one
  // parser. The tests come before the writes: a refused text leaves m as it was.
  auto withMs = [&](const char* prefix, ModemScript script, uint64_t ModemLines::*field) {
    std::string p = prefix;
    // At most one day is taken, in milliseconds; it is kept in microseconds, so after:250 stores
    // 250000.
    if (s.rfind(p, 0) != 0 || !Number(s.substr(p.size()), 86'400'000, ms)) return false;
    if (script == ModemScript::kFlicker && ms == 0) return false;
    m.script = script;
    m.*field = ms * 1000;
    return true;
  };
  if (s == "always") m.script = ModemScript::kActive;
  else if (s == "never") m.script = ModemScript::kNever;
  else if (s == "dsr") m.script = ModemScript::kDsrOnly;
  else if (s == "cts") m.script = ModemScript::kCtsOnly;
  else return withMs("after:", ModemScript::kActiveAfter, &ModemLines::afterUs) ||
              withMs("flicker:", ModemScript::kFlicker, &ModemLines::flickerPeriodUs);
  return true;
}

// N:no-ack, N:cut=K, N:length=L or N:checksum=B: block request N (from 1) spoilt that way.
bool BlockFaultOption(const std::string& s, Faults& f) {
  size_t colon = s.find(':');
  unsigned long request = 0;
  // The upper limit is the largest 32-bit int, so the cast below keeps the number.
  if (colon == std::string::npos || !Number(s.substr(0, colon), 0x7FFFFFFF, request) ||
      request == 0)
    return false;
  std::string kind = s.substr(colon + 1);
  // Options for the same request share one entry, so 3:cut=5 and 3:checksum=0 both mark request 3.
  BlockFault& fault = f.blockFaults[static_cast<int>(request)];
  if (kind == "no-ack") {
    fault.noAck = true;
    return true;
  }
  size_t eq = kind.find('=');
  unsigned long v = 0;
  if (eq == std::string::npos) return false;
  std::string name = kind.substr(0, eq);
  std::string value = kind.substr(eq + 1);
  // The range test is part of each condition, so a value too large falls through to the final
  // else: length=70000 matches no branch and is refused.
  if (name == "cut" && Number(value, 0x10003, v)) {
    fault.cutAt = static_cast<int>(v);
  } else if (name == "length" && Number(value, 0xFFFF, v)) {
    fault.length = static_cast<int>(v);
  } else if (name == "checksum" && Number(value, 255, v)) {
    fault.checksum = static_cast<int>(v);
  } else {
    return false;
  }
  return true;
}

// RATE or RATE:SEED, the rate from 0 to 1.
bool NoiseOption(const std::string& s, Faults& f, double Faults::*rateField) {
  size_t colon = s.find(':');
  std::string rate = s.substr(0, colon);
  char* end = nullptr;
  errno = 0;
  double r = std::strtod(rate.c_str(), &end);
  // Written as a negated range so that NaN, which strtod reads from the text nan, is refused too;
  // testing r < 0 || r > 1 would let it pass.
  if (rate.empty() || errno != 0 || *end != '\0' || !(r >= 0 && r <= 1)) return false;
  // --noise and --block-noise share one seed. Leaving it out keeps the current one, so --noise
  // 0.01:7 --block-noise 0.1 leaves 7 for both.
  unsigned long seed = f.noiseSeed;
  if (colon != std::string::npos && !Number(s.substr(colon + 1), 0xFFFFFFFF, seed)) return false;
  f.*rateField = r;
  f.noiseSeed = static_cast<uint32_t>(seed);
  return true;
}

bool IsUnitPcBaud(unsigned long n) {
  for (unsigned long b : {300ul, 600ul, 1200ul, 2400ul, 4800ul, 9600ul, 19200ul, 57600ul})
    if (n == b) return true;
  return false;
}

}  // namespace

const char* VtsimUsage() {
  return "usage: vtsim [options]\n"
         "Serves one simulated Vantorel unit on a new pseudo-terminal; prints the\n"
         "terminal's path on the first line, then serves until SIGINT or SIGTERM.\n"
         "\n"
         "Unit state (bytes in decimal or 0x hex; --name=value or --name value):\n"
         "  --baud N             PC baud of the unit: 300, 600, 1200, 2400, 4800, 9600\n"
         "                       (the default), 19200 or 57600\n"
         "  --data-source B      data-source byte (default 0x0A: 9600,8N)\n"
         "  --data-option B      data option (default 0x00: 8-bit)\n"
         "  --mode B             mode byte (default 0x10: Packet mode)\n"
         "  --id TEXT            identification reply (default \"KELDRIM Vantorel V1.14\")\n"
         "  --serial TEXT        serial-number reply (default \"VT-004711\")\n"
         "  --flash B            flash status register (default 0x20)\n"
         "  --data-file FILE     stored data: the bytes of FILE\n"
         "  --data-count N       stored data: N bytes counting 0, 1, 2, ...\n"
         "  --block-size N       data bytes per block (default 256)\n"
         "  --state FILE         keep state and data in FILE between runs; the options\n"
         "                       above apply over what it holds\n"
         "\n"
         "Faults:\n"
         "  --silent             hears nothing, says nothing\n"
         "  --no-ack B           leaves command B unacknowledged (repeatable)\n"
         "  --wrong B=R          byte R in place of the ACK to command B (repeatable)\n"
         "  --not-keldrim        identification not starting with KELDRIM\n"
         "  --reply-delay MS     every answer starts MS milliseconds late\n"
         "  --flash-silent       no answer to the flash status query\n"
         "  --block-fault N:KIND spoils the answer to block request N (from 1); KIND is\n"
         "                       no-ack, cut=K (stops before byte K, the sequence byte\n"
         "                       being 0), length=L (Length field L) or checksum=B\n"
         "                       (repeatable)\n"
         "  --noise RATE[:SEED]  each byte of a block has one bit flipped at RATE (0..1)\n"
         "  --block-noise RATE[:SEED]\n"
         "                       a block has one of its bytes spoilt by one bit at RATE\n"
         "\n"
         "Modem lines (carried only by transports that have them; a pty has none):\n"
         "  --modem always|never|dsr|cts|after:MS|flicker:MS\n"
         "  --no-dcd             DCD stays inactive\n"
         "\n"
         "Transport:\n"
         "  --rfc2217 [HOST:]PORT  serve an RFC 2217 com port on TCP instead (HOST\n"
         "                       127.0.0.1 unless given, [v6] in brackets; PORT 0 picks a\n"
         "                       free one); the first line is then rfc2217://HOST:PORT.\n"
         "                       Carries the modem lines: DSR, CTS, DCD out, DTR, RTS in\n"
         "\n"
         "  --fifo N             the PC's receiver hands the unit's bytes on N at a time,\n"
         "                       the rest after four character times of quiet, as a\n"
         "                       UART's receive FIFO does (default 1: each byte at once)\n"
         "  --log                the wire log on stderr, in the lines of vtset --trace\n"
         "                       (with DTR and RTS changes)\n"
         "  --help               this text\n"
         "  --version            vtsim's version\n";
}

bool ParseVtsimOptions(const std::vector<std::string>& args, VtsimOptions& o,
                       std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    // --name=value as well as --name value: the value is what follows the first "=".
    std::string a = args[i];
    std::string inlineValue;
    bool hasInline = false;
    if (size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = a.substr(eq + 1);
      a = a.substr(0, eq);
      hasInline = true;
    }
    bool valueTaken = false;
    auto value = [&](std::string& v) {
      valueTaken = true;
      if (hasInline) {
        v = inlineValue;
        return true;
      }
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    std::string v;
    uint8_t b = 0;
    unsigned long n = 0;
    auto byteEdit = [&](uint8_t UnitState::*field) {
      if (!value(v) || !Byte(v, b)) return fail(a + " needs a byte");
      o.stateEdits.push_back([field, b](UnitState& s) { s.*field = b; });
      return true;
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--baud") {
      // Only the PC bauds the unit can be set to: a unit at any other would never be found.
      if (!value(v) || !Number(v, 1'000'000, n) || !IsUnitPcBaud(n))
        return fail("--baud needs a baud the unit has: 300, 600, 1200, 2400, 4800, 9600, "
                    "19200 or 57600");
      o.stateEdits.push_back([n](UnitState& s) { s.pcBaud = static_cast<uint32_t>(n); });
    } else if (a == "--data-source") {
      if (!byteEdit(&UnitState::dataSource)) return false;
    } else if (a == "--data-option") {
      if (!byteEdit(&UnitState::dataOption)) return false;
    } else if (a == "--mode") {
      if (!byteEdit(&UnitState::modeByte)) return false;
    } else if (a == "--flash") {
      if (!byteEdit(&UnitState::flashStatus)) return false;
    } else if (a == "--id" || a == "--serial") {
      if (!value(v)) return fail(a + " needs a text");
      bool id = a == "--id";
      o.stateEdits.push_back([id, v](UnitState& s) { (id ? s.identification : s.serial) = v; });
    } else if (a == "--data-file") {
      if (!value(v)) return fail("--data-file needs a file");
      std::ifstream in(v, std::ios::binary);
      if (!in) return fail("cannot read " + v);
      std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
      o.stateEdits.push_back([data](UnitState& s) { s.data = data; });
    } else if (a == "--data-count") {
      if (!value(v) || !Number(v, 0xFFFFFF, n)) return fail("--data-count needs 0..16777215");
      o.stateEdits.push_back([n](UnitState& s) {
        s.data.resize(n);
        for (size_t k = 0; k < n; ++k) s.data[k] = static_cast<uint8_t>(k);
      });
    } else if (a == "--block-size") {
      if (!value(v) || !Number(v, 65535, n)) return fail("--block-size needs 0..65535");
      o.stateEdits.push_back([n](UnitState& s) { s.blockSize = n; });
    } else if (a == "--state") {
      if (!value(o.stateFile)) return fail("--state needs a file");
    } else if (a == "--silent") {
      o.faults.silent = true;
    } else if (a == "--no-ack") {
      if (!value(v) || !Byte(v, b)) return fail("--no-ack needs a byte");
      o.faults.noAck.insert(b);
    } else if (a == "--wrong") {
      uint8_t r = 0;
      size_t eq = std::string::npos;
      if (!value(v) || (eq = v.find('=')) == std::string::npos || !Byte(v.substr(0, eq), b) ||
          !Byte(v.substr(eq + 1), r))
        return fail("--wrong needs COMMAND=REPLY");
      o.faults.wrongReply[b] = r;
    } else if (a == "--not-keldrim") {
      o.faults.notKeldrim = true;
    } else if (a == "--reply-delay") {
      if (!value(v) || !Number(v, 60'000, n)) return fail("--reply-delay needs milliseconds");
      o.faults.replyDelayUs = n * 1000;
    } else if (a == "--flash-silent") {
      o.faults.flashSilent = true;
    } else if (a == "--block-fault") {
      if (!value(v) || !BlockFaultOption(v, o.faults))
        return fail("--block-fault needs N:no-ack, N:cut=K, N:length=L or N:checksum=B");
    } else if (a == "--noise") {
      if (!value(v) || !NoiseOption(v, o.faults, &Faults::lineNoise))
        return fail("--noise needs RATE[:SEED]");
    } else if (a == "--block-noise") {
      if (!value(v) || !NoiseOption(v, o.faults, &Faults::blockNoise))
        return fail("--block-noise needs RATE[:SEED]");
    } else if (a == "--modem") {
      if (!value(v) || !Modem(v, o.modem)) return fail("--modem: unknown script");
    } else if (a == "--no-dcd") {
      o.modem.dcd = false;
    } else if (a == "--rfc2217") {
      if (!value(o.rfc2217) || o.rfc2217.empty()) return fail("--rfc2217 needs [HOST:]PORT");
    } else if (a == "--fifo") {
      if (!value(v) || !Number(v, 64, n) || n == 0) return fail("--fifo needs 1..64");
      o.fifoTrigger = static_cast<int>(n);
    } else if (a == "--log") {
      o.logWire = true;
    } else {
      return fail("unknown option " + a);
    }
    if (hasInline && !valueTaken) return fail(a + " takes no value");
  }
  return true;
}

}  // namespace sim
