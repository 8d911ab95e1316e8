// The R and D actions: one message in a three-line box, the confirmation of a delete, the
// count taken before it, and the framing in remote-packet mode.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "device/reset_delete.h"
#include "job_bench.h"

namespace {

const std::string kConfirm(1, static_cast<char>(cmdConfirm));

struct ResetCase {
  const char* what;
  uint8_t modeByte;
  std::set<uint8_t> refused;
  const char* message;
  std::string pcBytes;
  // An acknowledged reset keeps bits 0x10 and 0x08 and clears the rest of these values: 0x33
  // becomes 0x10, 0x1B becomes 0x18. A refused one leaves the byte as it was.
  uint8_t modeByteAfter;
};

TEST(ResetStatus, AcknowledgedOrNot) {
  const ResetCase cases[] = {
      {"acknowledged", 0x33, {}, "Status reset", "Q", 0x10},
      {"not acknowledged", 0x33, {cmdResetStatus}, "Status NOT reset", "Q", 0x33},
      {"remote packet", 0x1B, {}, "Status reset", "\\kdrmQ", 0x18},
      {"remote packet, not acknowledged", 0x1B, {cmdResetStatus}, "Status NOT reset",
       "\\kdrmQ", 0x1B},
  };
  // Each row gets a fresh bench, so mode, refusals and sent bytes cannot carry over into the next.
  for (const ResetCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    bench.unit.State().modeByte = c.modeByte;
    bench.unit.FaultSwitches().noAck = c.refused;
    // The job returns -1 whether or not the unit acknowledged, so only the message and the unit's
    // state tell the outcomes apart.
    EXPECT_EQ(RunJob(bench, ResetStatus), -1);
    EXPECT_EQ(JobRows(bench), (std::vector<std::string>{TopRow("Resetting status"),
                                                         MessageRow(c.message), BottomRow()}));
    EXPECT_EQ(JobPcBytes(bench), c.pcBytes);
    EXPECT_EQ(bench.unit.State().modeByte, c.modeByteAfter);
  }
}

struct DeleteCase {
  const char* what;
  size_t held;
  uint8_t modeByte;
  std::set<uint8_t> refused;
  const char* message;
  std::string pcBytes;
  bool erased;
};

// The bytes sent show the order: "@" asks for the count, "R" requests the delete, and the
// confirmation follows only once "R" is acknowledged. With bit 0x08 set in the mode byte, each of
// the three is preceded by its own escape.
TEST(DeleteAllData, ConfirmedOrNot) {
  const std::string esc = "\\kdrm";
  const DeleteCase cases[] = {
      {"258 bytes", 258, 0x10, {}, "258 BYTES DELETED!", "@R" + kConfirm, true},
      {"no data", 0, 0x10, {}, "0 BYTES DELETED!", "@R" + kConfirm, true},
      {"confirmation refused", 258, 0x10, {cmdConfirm}, "-=* Not Deleted *=-",
       "@R" + kConfirm, false},
      // Without the first acknowledgement the confirmation is never sent.
      {"delete refused", 258, 0x10, {cmdDeleteAll}, "-=* Not Deleted *=-", "@R", false},
      // The count comes from before the delete; a failed query does not stop it.
      {"used bytes query failed", 258, 0x10, {cmdQueryUsedBytes}, "-1 BYTES DELETED!",
       "@R" + kConfirm, true},
      {"remote packet: each behind its escape", 258, 0x18, {}, "258 BYTES DELETED!",
       esc + "@" + esc + "R" + esc + kConfirm, true},
  };
  for (const DeleteCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    bench.unit.State().modeByte = c.modeByte;
    // Only the number of bytes matters here, since the message reports the count: 258 held gives
    // "258 BYTES DELETED!".
    bench.unit.State().data.assign(c.held, 0x5A);
    bench.unit.FaultSwitches().noAck = c.refused;
    EXPECT_EQ(RunJob(bench, DeleteAllData), -1);
    EXPECT_EQ(JobRows(bench), (std::vector<std::string>{TopRow("Deleting all data"),
                                                         MessageRow(c.message), BottomRow()}));
    EXPECT_EQ(JobPcBytes(bench), c.pcBytes);
    // A unit that held nothing is empty whatever the outcome, so emptiness proves a delete only in
    // the rows with data.
    EXPECT_EQ(bench.unit.State().data.empty(), c.erased || c.held == 0);
  }
}

}  // namespace
