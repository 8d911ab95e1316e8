#include "device/reset_delete.h"

#include "state/run_state.h"
#include "state/run_report.h"
#include "console/boxes.h"
#include "device/info.h"
#include "device/link.h"

void ResetStatus() {
  BoxOpen("Resetting status");
  SendCommand(cmdResetStatus);
  const bool reset = WaitAck();
  if (!reset) JobNotDone("the unit did not acknowledge the reset");
  if (reset)
    BoxMessage("Status reset");
  else
    BoxErrorMessage("Status NOT reset");
  BoxClose();
}

void DeleteAllData() {
  BoxOpen("Deleting all data");
  // The count is taken before the delete; a failed query still lets the delete go ahead.
  int32_t used = QueryUsedBytes();
  SendCommand(cmdDeleteAll);
  bool deleted = false;
  if (WaitAck()) {
    // The delete confirmation is a command like any other: escaped in remote-packet mode.
    SendCommand(cmdConfirm);
    deleted = WaitAck();
  }
  if (!deleted) JobNotDone("the unit did not confirm the delete");
  if (deleted)
    BoxMessage(IntStr(used) + " BYTES DELETED!");
  else
    BoxErrorMessage("-=* Not Deleted *=-");
  BoxClose();
}
