// The unit's settings commands: the data source and the PC baud, each stored only once its
// confirmation byte arrives; the default modes; the data option.
#include "unit.h"

#include "device/commands.h"

namespace sim {

namespace {

constexpr uint8_t kPacketBit = 0x10;  // mode byte bit 4: a packet default mode
constexpr uint8_t kSecondBit = 0x08;  // bit 3: Remote beside Packet, software flow beside HW

bool IsDataSource(uint8_t cmd) { return cmd <= cmdSetDataSourceLast; }
bool IsPcBaud(uint8_t cmd) { return cmd >= cmdSetPcBaud && cmd <= cmdSetPcBaudLast; }

}  // namespace

bool Unit::HandleSettings(uint8_t cmd) {
  if (IsDataSource(cmd) || IsPcBaud(cmd)) {
    // Nothing changes yet: the setting waits for its confirmation.
    if (Acks(cmd)) AwaitConfirm(cmd);
    Ack(cmd);
    return true;
  }
  uint8_t& mode = state_.modeByte;
  switch (cmd) {
    case cmdModePacket:
      if (Acks(cmd)) mode = static_cast<uint8_t>((mode | kPacketBit) & ~kSecondBit);
      Ack(cmd);
      return true;
    case cmdModeRemotePacket:
      if (Acks(cmd)) mode |= kPacketBit | kSecondBit;
      Ack(cmd);
      return true;
    case cmdModeFlow:
      if (Acks(cmd)) mode = static_cast<uint8_t>(mode & ~(kPacketBit | kSecondBit));
      Ack(cmd);
      return true;
    case cmdSoftwareFlow:
      // Software flow sits on top of a flow mode; in a packet mode there is nothing to add.
      if (Acks(cmd) && !(mode & kPacketBit)) mode |= kSecondBit;
      Ack(cmd);
      return true;
    case cmdOption8Bit:
    case cmdOption7Bit:
      // Answered as every command is: behind the remote escape this ACK follows the escape's.
      if (Acks(cmd)) state_.dataOption = cmd == cmdOption8Bit ? 0x00 : 0x10;
      Ack(cmd);
      return true;
    default:
      return false;
  }
}

bool Unit::SettingsConfirmed(uint8_t pending) {
  if (IsDataSource(pending)) {
    if (faults_.noDataSourceConfirm) return true;
    bool acked = Acks(cmdConfirm);
    Ack(cmdConfirm);
    // Bits 7-6 are not the data source's; they stay as they were.
    if (acked) state_.dataSource = static_cast<uint8_t>((state_.dataSource & 0xC0) | pending);
    return true;
  }
  if (IsPcBaud(pending)) {
    if (faults_.noPcBaudConfirm) return true;
    bool acked = Acks(cmdConfirm);
    Ack(cmdConfirm);
    // The ACK still leaves at the old baud; the unit moves once it is out.
    if (acked) ChangeBaudAfterOutput(static_cast<uint32_t>(kPcBauds[pending - cmdSetPcBaud]));
    return true;
  }
  return false;
}

}  // namespace sim
