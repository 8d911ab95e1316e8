// The unit's answers to the read-only queries: each acknowledges, then replies at once.
#include <algorithm>

#include "device/commands.h"
#include "unit.h"

namespace sim {

bool Unit::HandleQuery(uint8_t cmd) {
  switch (cmd) {
    case cmdQueryUsedBytes:
    case cmdQueryDataSource:
    case cmdQueryDataOption:
    case cmdQuerySerial:
      break;
    case cmdIdentify:
      if (faults_.identifyOnlyAtWakeUp) return true;
      // In command mode the same reply as at the wake-up.
      if (!faults_.silentAfterAck.count(cmd)) {
        Identify();
        return true;
      }
      break;
    default:
      return false;
  }
  Ack(cmd);
  if (!Acks(cmd) || faults_.silentAfterAck.count(cmd)) return true;
  switch (cmd) {
    case cmdQueryUsedBytes: {
      // The count of stored bytes, 24 bits, most significant first.
      uint32_t used = static_cast<uint32_t>(std::min<size_t>(state_.data.size(), 0xFFFFFF));
      uint8_t bytes[3] = {static_cast<uint8_t>(used >> 16), static_cast<uint8_t>(used >> 8),
                          static_cast<uint8_t>(used)};
      int sent = std::clamp(faults_.usedBytesSent, 0, 3);
      for (int i = 0; i < sent; ++i) Send(bytes[i]);
      break;
    }
    case cmdQueryDataSource:
      Send(state_.dataSource);
      break;
    case cmdQueryDataOption:
      Send(state_.dataOption);
      break;
    case cmdQuerySerial:
      Send(state_.serial);
      break;
    default:
      break;
  }
  return true;
}

}  // namespace sim
