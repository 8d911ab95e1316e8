// The unit's stored data: flash status, reset, delete and the block download.
#include <algorithm>

#include "device/commands.h"
#include "unit.h"

namespace sim {
namespace {

// Mode-byte flags that 0x51 clears: reset, flash overflow and PC overrun.
constexpr uint8_t kStatusFlags = 0x01 | 0x02 | 0x20;

}  // namespace

// The current block and, for 0x44, the one after it. Bytes are counted from the sequence
// byte so that a fault can cut the block at any of them.
void Unit::SendBlock() {
  BlockFault fault;
  auto found = faults_.blockFaults.find(blockRequests_);
  if (found != faults_.blockFaults.end()) fault = found->second;
  if (fault.noAck) return;
  Send(fault.ackByte >= 0 ? static_cast<uint8_t>(fault.ackByte) : ACK);

  size_t have = state_.data.size() - std::min(blockOffset_, state_.data.size());
  size_t length = std::min(have, state_.blockSize);
  if (fault.length >= 0) length = static_cast<size_t>(fault.length);
  std::vector<uint8_t> block;
  block.push_back(fault.sequence >= 0 ? static_cast<uint8_t>(fault.sequence) : blockSeq_);
  block.push_back(static_cast<uint8_t>(length >> 8));
  block.push_back(static_cast<uint8_t>(length));
  for (size_t i = 0; i < length; ++i) {
    size_t at = blockOffset_ + i;
    // A faulted length longer than the data goes on with zeros.
    block.push_back(at < state_.data.size() ? state_.data[at] : 0);
  }
  uint8_t sum = 0;
  for (uint8_t b : block) sum += b;
  block.push_back(fault.checksum >= 0 ? static_cast<uint8_t>(fault.checksum) : sum);
  if (fault.cutAt >= 0 && static_cast<size_t>(fault.cutAt) < block.size())
    block.resize(static_cast<size_t>(fault.cutAt));

  // Block noise: one byte of the whole block, one bit of it.
  if (faults_.blockNoise > 0 && !block.empty() && NoiseDraw() < faults_.blockNoise) {
    uint32_t r = NoiseDraw32();
    block[r % block.size()] ^= static_cast<uint8_t>(1u << ((r >> 24) & 7));
  }
  for (size_t i = 0; i < block.size(); ++i) {
    if (static_cast<int>(i) == fault.pauseAt) {
      // The unit stops in the middle of its answer, then goes on where it was.
      txFreeUs_ = std::max(now_ + faults_.replyDelayUs, txFreeUs_) + fault.pauseUs;
    }
    Send(Noisy(block[i]));
  }
}

// The noise generator (xorshift32): a fixed seed keeps every run alike, and every seed gives
// its own run.
uint32_t Unit::NoiseDraw32() {
  if (noiseState_ == 0) {
    noiseState_ = (faults_.noiseSeed * 2654435761u) ^ 0x9E3779B9u;
    if (noiseState_ == 0) noiseState_ = 1;
  }
  noiseState_ ^= noiseState_ << 13;
  noiseState_ ^= noiseState_ >> 17;
  noiseState_ ^= noiseState_ << 5;
  return noiseState_;
}

// A uniform draw in [0, 1).
double Unit::NoiseDraw() {
  return static_cast<double>(NoiseDraw32() >> 8) / static_cast<double>(1u << 24);
}

// One bit of the byte flipped, at the rate the line-noise fault sets.
uint8_t Unit::Noisy(uint8_t byte) {
  if (faults_.lineNoise <= 0) return byte;
  uint32_t r = NoiseDraw32();
  if (static_cast<double>(r >> 8) / static_cast<double>(1u << 24) >= faults_.lineNoise)
    return byte;
  return static_cast<uint8_t>(byte ^ (1u << (r & 7)));
}

void Unit::RewindBlocks() {
  blockOffset_ = 0;
  blockSeq_ = 0;
}

bool Unit::HandleData(uint8_t cmd) {
  switch (cmd) {
    case cmdQueryFlashStatus:
      // The register comes back bare, without an acknowledgement.
      if (!faults_.flashSilent) Send(state_.flashStatus);
      return true;
    case cmdResetStatus:
      if (Acks(cmd)) state_.modeByte &= static_cast<uint8_t>(~kStatusFlags);
      Ack(cmd);
      return true;
    case cmdDeleteAll:
      // Nothing is erased until the confirmation comes.
      if (Acks(cmd)) AwaitConfirm(cmd);
      Ack(cmd);
      return true;
    case cmdRepeatBlock:
    case cmdNextBlock: {
      if (cmd == cmdNextBlock) {
        // Moves on past the current block; at the end it stays on the empty block. The
        // faults below spoil only the answer on its way, so the unit has moved on all the
        // same, and the PC's repeat (0x42) then gets the new block, never the old one again.
        size_t have = state_.data.size() - std::min(blockOffset_, state_.data.size());
        size_t length = std::min(have, state_.blockSize);
        if (length > 0) {
          blockOffset_ += length;
          ++blockSeq_;
        }
      }
      ++blockRequests_;
      if (!Acks(cmd)) {
        Ack(cmd);
        return true;
      }
      SendBlock();
      return true;
    }
    default:
      return false;
  }
}

bool Unit::DataConfirmed(uint8_t pending) {
  if (pending != cmdDeleteAll) return false;
  if (Acks(cmdConfirm)) {
    state_.data.clear();
    RewindBlocks();
  }
  Ack(cmdConfirm);
  return true;
}

}  // namespace sim
