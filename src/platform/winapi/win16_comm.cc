/*
 * Serves the 16-bit comm calls from a fixed table of eight devices; an id is a slot's index, and a
 * slot is taken exactly while it holds a line. OpenComm fills a slot, later calls reach it through
 * Find, and CloseComm empties it. Nothing is pushed by the line: events are gathered only when an
 * error or event-mask call runs RefreshModem.
 */
#include "platform/winapi/win16_comm.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "platform/line/parity_codes.h"
#include "platform/line/serial_line.h"

namespace platform {
namespace {

// The driver's per-device data: its line, its settings and the block holding the event word,
// whose address the program keeps for as long as the device is open.
struct CommDevice {
  std::unique_ptr<SerialLine> line;
  std::string name;
  DCB dcb{};
  uint16_t outQueue = 0;
  uint16_t eventMask = 0;
  uint8_t lastModem = 0;
  alignas(2) uint8_t eventBlock[kModemStatusOffset + 1] = {};
};

constexpr int kMaxDevices = 8;
// Static storage keeps each eventBlock at one address, on which the pointer from SetCommEventMask
// depends.
std::array<CommDevice, kMaxDevices> g_devices;

CommDevice* Find(int16_t id) {
  if (id < 0 || id >= kMaxDevices || !g_devices[static_cast<size_t>(id)].line) return nullptr;
  return &g_devices[static_cast<size_t>(id)];
}

struct RateIndex {
  uint16_t index;
  uint32_t baud;
};
constexpr RateIndex kRateIndexes[] = {
    {0xFF10, 110},   {0xFF11, 300},   {0xFF12, 600},   {0xFF13, 1200},
    {0xFF14, 2400},  {0xFF15, 4800},  {0xFF16, 9600},  {0xFF17, 14400},
    {0xFF18, 19200}, {0xFF1B, 38400}, {0xFF1F, 56000}, {0xFF23, 115200},
};

// The baud a BaudRate field asks for: a rate index, or below the indexes the baud itself.
// 0 for an index the driver does not know.
uint32_t BaudForRate(uint16_t rate) {
  // 0xFF16 is looked up and gives 9600; a plain 9600 is below 0xFF00 and comes back unchanged.
  if (rate < 0xFF00) return rate;
  for (const RateIndex& r : kRateIndexes)
    if (r.index == rate) return r.baud;
  return 0;
}

// 115200 does not fit in 16 bits, so it must travel as 0xFF23; 7200 has no index and is stored as
// itself.
uint16_t RateForBaud(uint32_t baud) {
  for (const RateIndex& r : kRateIndexes)
    if (r.baud == baud) return r.index;
  return static_cast<uint16_t>(baud);
}

// Brings the modem status copy up to date and records its changes as events.
void RefreshModem(CommDevice& d) {
  uint8_t now = d.line->ModemStatus();
  // Compares two snapshots, so a signal that rises and falls between refreshes leaves no event.
  uint8_t changed = now ^ d.lastModem;
  uint16_t events = 0;
  if (changed & kModemCts) events |= EV_CTS;
  if (changed & kModemDsr) events |= EV_DSR;
  if (changed & kModemDcd) events |= EV_RLSD;
  // These two tell a present state, not a change, and are raised again at each refresh while it
  // lasts.
  if (d.line->InputCount() > 0) events |= EV_RXCHAR;
  if (d.line->OutputCount() == 0) events |= EV_TXEMPTY;
  d.lastModem = now;
  d.eventBlock[kModemStatusOffset] = now;
  uint16_t word = 0;
  std::memcpy(&word, d.eventBlock, sizeof word);
  // Adds to the events still waiting. A modem change outside the mask is lost, since lastModem has
  // already moved on.
  word |= events & d.eventMask;
  std::memcpy(d.eventBlock, &word, sizeof word);
}

}  // namespace

int16_t OpenComm(const char* name, uint16_t /*inQueue*/, uint16_t outQueue) {
  if (name == nullptr || *name == '\0') return IE_BADID;
  int16_t freeId = -1;
  // Goes on through the slots even once a free one is found, as the name may be open in a later
  // one.
  for (int16_t id = 0; id < kMaxDevices; ++id) {
    CommDevice& d = g_devices[static_cast<size_t>(id)];
    if (d.line && d.name == name) return IE_OPEN;
    if (!d.line && freeId < 0) freeId = id;
  }
  if (freeId < 0) return IE_MEMORY;
  // Opened before the slot is touched, so a failure leaves it free.
  std::unique_ptr<SerialLine> line = OpenLine(name);
  if (!line) return IE_HARDWARE;

  CommDevice& d = g_devices[static_cast<size_t>(freeId)];
  d = CommDevice{};
  d.line = std::move(line);
  d.name = name;
  d.outQueue = outQueue;
  LineSettings s = d.line->Settings();
  d.dcb.Id = static_cast<uint8_t>(freeId);
  d.dcb.BaudRate = RateForBaud(s.baud);
  d.dcb.ByteSize = s.dataBits;
  d.dcb.Parity = ParityCode(s.parity);
  d.dcb.StopBits = s.stopBits == 2 ? 2 : 0;
  d.dcb.Flags = 0x0001;  // binary
  d.dcb.XonChar = 0x11;
  d.dcb.XoffChar = 0x13;
  d.dcb.XonLim = 10;
  d.dcb.XoffLim = 10;
  // The starting levels are the baseline; without them, signals already up would count as changes
  // at the first refresh.
  d.lastModem = d.line->ModemStatus();
  d.eventBlock[kModemStatusOffset] = d.lastModem;
  return freeId;
}

int16_t CloseComm(int16_t id) {
  CommDevice* d = Find(id);
  if (!d) return IE_BADID;
  *d = CommDevice{};  // the line closes with its object
  return 0;
}

int16_t GetCommState(int16_t id, DCB* dcb) {
  CommDevice* d = Find(id);
  if (!d || !dcb) return IE_BADID;
  *dcb = d->dcb;
  return 0;
}

int16_t SetCommState(const DCB* dcb) {
  if (!dcb) return IE_BADID;
  CommDevice* d = Find(dcb->Id);
  if (!d) return IE_BADID;
  // Starting from the line's current settings lets an unusable field leave its setting alone:
  // BaudRate 0xFF20 gives baud 0, and StopBits 1 matches neither test.
  LineSettings s = d->line->Settings();
  if (uint32_t baud = BaudForRate(dcb->BaudRate); baud != 0) s.baud = baud;
  if (dcb->ByteSize >= 5 && dcb->ByteSize <= 8) s.dataBits = dcb->ByteSize;
  s.parity = ParityLetter(dcb->Parity, s.parity);
  if (dcb->StopBits == 0) s.stopBits = 1;
  if (dcb->StopBits == 2) s.stopBits = 2;
  d->line->Configure(s);
  d->dcb = *dcb;
  return 0;
}

int16_t ReadComm(int16_t id, void* buf, int16_t size) {
  CommDevice* d = Find(id);
  if (!d || !buf) return IE_BADID;
  if (size <= 0) return 0;
  int n = d->line->Read(static_cast<uint8_t*>(buf), size);
  return static_cast<int16_t>(n < 0 ? -1 : n);
}

int16_t WriteComm(int16_t id, const void* buf, int16_t size) {
  CommDevice* d = Find(id);
  if (!d || !buf) return IE_BADID;
  if (size <= 0) return 0;
  // The transmit queue holds outQueue bytes; what does not fit is refused, as a full driver
  // queue refuses it.
  int room = d->outQueue > 0 ? d->outQueue - d->line->OutputCount() : size;
  if (room <= 0) return 0;
  int n = d->line->Write(static_cast<const uint8_t*>(buf), size < room ? size : room);
  return static_cast<int16_t>(n < 0 ? -1 : n);
}

int16_t GetCommError(int16_t id, COMSTAT* stat) {
  CommDevice* d = Find(id);
  if (!d) return IE_BADID;
  RefreshModem(*d);
  if (stat) {
    int in = d->line->InputCount();
    int out = d->line->OutputCount();
    stat->Status = 0;
    // Capped because the field has 16 bits: 70000 would otherwise read as 4464.
    stat->cbInQue = static_cast<uint16_t>(in > 0xFFFF ? 0xFFFF : in);
    stat->cbOutQue = static_cast<uint16_t>(out > 0xFFFF ? 0xFFFF : out);
  }
  return 0;  // framing, overrun and parity errors are not seen through the line
}

int16_t FlushComm(int16_t id, int16_t queue) {
  CommDevice* d = Find(id);
  if (!d) return IE_BADID;
  if (queue == 0)
    d->line->PurgeOutput();
  else if (queue == 1)
    d->line->PurgeInput();
  else
    return IE_BADID;
  return 0;
}

int32_t EscapeCommFunction(int16_t id, int16_t func) {
  CommDevice* d = Find(id);
  if (!d) return IE_BADID;
  switch (func) {
    case SETRTS: d->line->SetRTS(true); return 0;
    case CLRRTS: d->line->SetRTS(false); return 0;
    case SETDTR: d->line->SetDTR(true); return 0;
    case CLRDTR: d->line->SetDTR(false); return 0;
    default: return -1;
  }
}

uint8_t* SetCommEventMask(int16_t id, uint16_t mask) {
  CommDevice* d = Find(id);
  if (!d) return nullptr;
  d->eventMask = mask;
  // Refreshed after the mask is set, so input already waiting shows in the word at once if the
  // mask has EV_RXCHAR.
  RefreshModem(*d);
  return d->eventBlock;
}

uint16_t GetCommEventMask(int16_t id, uint16_t clearMask) {
  CommDevice* d = Find(id);
  if (!d) return 0;
  RefreshModem(*d);
  uint16_t word = 0;
  std::memcpy(&word, d->eventBlock, sizeof word);
  // With word 0x0009 and clearMask 0x0001 the caller gets 0x0009, and 0x0008 stays for the next
  // call.
  uint16_t left = word & static_cast<uint16_t>(~clearMask);
  std::memcpy(d->eventBlock, &left, sizeof left);
  return word;
}

bool EnableCommNotification(int16_t id, int16_t, int16_t, int16_t) {
  return Find(id) != nullptr;  // no window gets messages here; nothing to arrange
}

int16_t ClearCommBreak(int16_t id) { return Find(id) ? 0 : IE_BADID; }

}  // namespace platform
