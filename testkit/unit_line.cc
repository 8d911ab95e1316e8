#include "testkit/unit_line.h"

#include <algorithm>

#include "platform/line/serial_line.h"
#include "platform/time/time_source.h"

namespace sim {

LineFormat FormatOf(const platform::LineSettings& s) {
  return LineFormat{s.baud, s.dataBits, s.parity, s.stopBits};
}

UnitLine::UnitLine(Unit& unit, platform::MemoryLine& line) : unit_(unit), line_(line) {
  line_.SetModemSource([this] {
    uint8_t status = unit_.ModemStatusAt(platform::Time().NowUs());
    return static_cast<uint8_t>(status & (platform::kModemCts | platform::kModemDsr |
                                          platform::kModemDcd));
  });
  // DTR and RTS reach the unit as the PC switches them.
  line_.SetChangeListener([this] {
    uint64_t now = platform::Time().NowUs();
    unit_.SetDtr(line_.Dtr(), now);
    unit_.SetRts(line_.Rts(), now);
  });
}

UnitLine::~UnitLine() {
  line_.SetModemSource(nullptr);
  line_.SetChangeListener(nullptr);
}

uint64_t UnitLine::NextPcStartUs() const {
  if (!line_.FarHasByte()) return kNeverUs;
  return std::max(pcTxFreeUs_, line_.FarPeek().writtenUs);
}

uint64_t UnitLine::NextEventUs() {
  uint64_t next = std::min(unit_.NextEventUs(), NextPcStartUs());
  if (!flight_.empty()) next = std::min(next, flight_.front().arrivesUs);
  // A change of DSR or CTS is an event too: the program's wait for them must see it happen.
  return std::min(next, unit_.NextModemChangeUs(now_));
}

void UnitLine::RunUntil(uint64_t nowUs) {
  // Everything due, one event at a time in time order, so that an answer the unit gives to
  // an arriving byte goes out after that byte and before anything later.
  for (;;) {
    uint64_t start = NextPcStartUs();
    uint64_t arrive = flight_.empty() ? kNeverUs : flight_.front().arrivesUs;
    uint64_t unitAt = unit_.NextEventUs();
    uint64_t first = std::min({start, arrive, unitAt});
    if (first > nowUs) break;
    if (first == arrive) {
      InFlight b = flight_.front();
      flight_.pop_front();
      unit_.Receive(b.byte, b.format, b.arrivesUs);
    } else if (first == start) {
      platform::MemoryLine::PcByte b = line_.FarTake();
      LineFormat format = FormatOf(line_.Settings());
      uint64_t arrives = start + Unit::ByteTimeUs(format.baud);
      flight_.push_back({b.byte, format, arrives});
      pcTxFreeUs_ = arrives;
    } else {
      LineFormat pc = FormatOf(line_.Settings());
      for (const Unit::OutByte& out : unit_.TakeOutput(unitAt)) {
        if (Understands(pc, out.format))
          line_.FarDeliver(out.byte);
        else
          ++lostAtPc_;
      }
    }
  }
  now_ = std::max(now_, nowUs);
}

}  // namespace sim
