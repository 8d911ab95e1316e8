#include "device/download.h"

#include <string>

#include "state/run_state.h"
#include "state/run_report.h"
#include "console/boxes.h"
#include "console/console_io.h"
#include "device/info.h"
#include "device/link.h"
#include "device/command_names.h"
#include "platform/download_file.h"
#include "platform/trace.h"

namespace download_limit {
int32_t bytes = kUnitCapacityBytes;
}  // namespace download_limit

namespace {

constexpr int kBlockMax = 256;

// The state of the one download in progress.
int32_t Written = 0;
int32_t Retries = 0;
// Unsigned: a Length of 0x8000 or more is a block far over 256 bytes, not a negative one.
uint16_t Length = 1;
uint8_t BlockBuffer[kBlockMax];
Text LastError;
// Whether the last failed attempt ended by draining the line.
bool Drained = false;
// A drain gave up: something else is sending all the time, and no repeat can help.
bool Noisy = false;
int32_t& DownloadByteLimit = download_limit::bytes;
// For the trace: the block being asked for (from 1) and the attempt at it (from 1).
int32_t BlockNumber = 0;
int32_t Attempt = 0;

void TraceAttempt(uint8_t command, bool ok) {
  Text text = "block " + IntStr(BlockNumber) + ", attempt " + IntStr(Attempt) + " (" +
              CommandName(command) + "): ";
  if (ok) {
    text += Length == 0 ? "good, the empty block: the end of the data"
                        : "good, " + IntStr(Length) + " bytes";
  } else if (Length > kBlockMax) {
    text += "failed, Length " + IntStr(Length) + " is over " + IntStr(kBlockMax);
  } else {
    text += "failed, " + LastError;
  }
  platform::TraceEvent("block", text);
}

// The progress row: bytes written so far and the failed repeats.
void ShowProgress(bool endLine) {
  Text value = IntStr(Written);
  if (Retries == 1) {
    value += " (1 retry)";
  } else if (Retries != 0) {
    value += " (" + IntStr(Retries) + " retries)";
  }
  BoxField("Downloaded ", value, endLine);
}

// Drains the line after a failed attempt; a line that never goes quiet is the reason then.
void DrainLine() {
  Drained = true;
  if (DrainInput()) return;
  Noisy = true;
  LastError = NeverQuietReason();
}

// Reads one block after its request: acknowledgement, sequence, length, data, checksum.
bool ReadBlock() {
  uint8_t checksum = 0;
  Drained = false;
  if (!WaitAck()) {
    LastError = "No ACK";
    return false;
  }
  int16_t b = ReadByteTimed(5);
  if (b < 0) {
    LastError = "No Sequence";
    return false;
  }
  checksum = static_cast<uint8_t>(checksum + b);
  b = ReadByteTimed(5);
  if (b < 0) {
    LastError = "No MSB";
    return false;
  }
  Length = static_cast<uint16_t>(b << 8);
  checksum = static_cast<uint8_t>(checksum + b);
  b = ReadByteTimed(5);
  if (b < 0) {
    LastError = "No LSB";
    return false;
  }
  Length = static_cast<uint16_t>(Length + b);
  checksum = static_cast<uint8_t>(checksum + b);
  int i = 0;
  for (uint32_t n = 0; n < Length; ++n) {
    b = ReadByteTimed(5);
    if (b < 0) {
      LastError = "No byte " + IntStr(i);
      return false;
    }
    if (i == kBlockMax) {
      // Over-long block: the rest is dropped, and LastError keeps the earlier reason.
      DrainLine();
      return false;
    }
    BlockBuffer[i++] = static_cast<uint8_t>(b);
    checksum = static_cast<uint8_t>(checksum + b);
  }
  b = ReadByteTimed(5);
  if (b < 0) {
    LastError = "No Checksum";
    return false;
  }
  if (b == checksum) return true;
  LastError = "Checksum Error Rx:" + HexStr(b, 2) + " vs " + HexStr(checksum, 2);
  DrainLine();
  return false;
}

// Sends cmdRepeatBlock or cmdNextBlock and reads the block that answers it; true when a good
// block is in the block buffer.
bool RequestBlock(uint8_t command) {
  ShowProgress(false);
  const bool tracing = platform::TraceOn();
  if (tracing) {
    ++Attempt;
    platform::TraceEvent("block", "block " + IntStr(BlockNumber) + ", attempt " +
                                      IntStr(Attempt) + ": asked for with " + CommandName(command));
  }
  SendCommand(command);
  const bool ok = ReadBlock();
  if (tracing) TraceAttempt(command, ok);
  return ok;
}

}  // namespace

void DownloadData() {
  BoxOpen("Downloading data");
  int32_t usedBytes = QueryUsedBytes();
  BoxField("Bytes ", IntStr(usedBytes), true);

  std::string fileError;
  if (!platform::DownloadFileOpen(&fileError)) {
    // Without a file nothing is asked for: the data would only be lost.
    JobNotDone(fileError);
    if (platform::TraceOn()) platform::TraceEvent("block", "file: " + fileError);
    BoxErrorField("File : ", fileError);
    BoxClose();
    return;
  }

  Written = 0;
  Retries = 0;
  Length = 1;
  LastError.clear();
  Noisy = false;
  BlockNumber = 0;
  TReportDownload& report = RunReport.Download;
  report = TReportDownload();
  report.started = true;
  report.file = platform::DownloadFileName();
  report.sizeBefore = platform::DownloadFileSizeAtOpen();
  bool going = true;
  bool escaped = false;
  while (Length > 0 && going) {
    if (GetKey(false) == kKeyEsc) {
      if (platform::TraceOn()) platform::TraceEvent("job", "download stopped by Esc");
      going = false;
      escaped = true;
      continue;
    }
    ++BlockNumber;
    Attempt = 0;
    // The first request asks for the current block; only accepted data moves the unit on.
    bool ok = RequestBlock(Written == 0 ? cmdRepeatBlock : cmdNextBlock);
    if (!ok) {
      for (int16_t tries = 2; tries > 0; --tries, ++Retries) {
        // A wrong byte or a time-out proves nothing about the rest of the old block: after a
        // pause it may still come, and the repeat would read it as its own answer.
        if (!Drained) DrainLine();
        if (Noisy) break;
        ok = RequestBlock(cmdRepeatBlock);
        if (ok) break;
      }
      if (!ok) {
        // The last failed answer may still be arriving; what follows the download must not
        // read it as its own.
        if (!Drained) DrainLine();
        going = false;
      }
    }
    if (ok && Written + Length > DownloadByteLimit) {
      // A block more than a unit can hold: not written, and nothing more is asked for.
      LastError = "More data than a unit can hold";
      going = false;
    } else if (ok) {
      if (!platform::DownloadFileWrite(BlockBuffer, Length, &fileError)) {
        // The block never reached the disk: stop as a failed block does.
        LastError = CutText(fileError);
        if (platform::TraceOn()) platform::TraceEvent("block", "file: " + LastError);
        going = false;
      } else {
        Written += Length;
        // Kept as it goes: a halt in the middle reports what the file holds.
        if (Length > 0) ++report.blocks;
        report.written = Written;
      }
    }
    report.retries = Retries;
  }
  ShowProgress(true);
  // Written out and synced before the box is closed: what it reports is on the disk.
  if (!platform::DownloadFileClose(&fileError)) {
    LastError = CutText(fileError);
    going = false;
  }
  report.written = Written;
  report.retries = Retries;
  report.lastError = LastError;
  report.dataEnded = going && Length == 0;
  if (!going) {
    if (escaped)
      JobStopped("Esc");
    else
      JobNotDone(LastError.empty() ? Text("stopped") : LastError);
    BoxErrorField("Last error = ", LastError);
  }
  // The data ended short of what the unit said it held. A run that ended uncleanly (SIGKILL,
  // a crash, a PC without power) leaves the unit in command mode at its read position, and
  // this download began in the middle of the data: the file holds only the tail. Taken as a
  // failure, so that a script does not delete what it never had.
  const bool lacking = report.dataEnded && usedBytes >= 0 && Written < usedBytes;
  Text lackingNote;
  if (lacking) {
    lackingNote = "Downloaded " + IntStr(Written) + " of " + IntStr(usedBytes) +
                  " bytes the unit reported: the file may lack data";
    report.mayLackData = true;
    JobNotDone(lackingNote);
    if (platform::TraceOn()) platform::TraceEvent("job", lackingNote);
  }
  BoxClose();
  if (lacking) ConErrorLine("** " + lackingNote);
}
