// The unit's jobs on the bench, one at a time: the port opened at 9600, the unit put into
// command mode (through the remote escape when its default mode is Remote Packet), the job
// run with halts caught, the port closed. The screen rows it leaves are built here from the
// box geometry, independently of the box routines.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "state/run_state.h"
#include "testkit/bench.h"
#include "device/link.h"

// The halt code, or -1 when the job returned.
inline int RunJob(Bench& bench, const std::function<void()>& job) {
  EXPECT_TRUE(bench.OpenPort(9600));
  bool remote = bench.unit.RemoteDefault();
  int code = bench.Call([&] {
    if (remote) {
      SendByte(kRemoteEscapeByte);
      for (const char* p = kRemoteEscapeLetters; *p; ++p) SendByte(static_cast<uint8_t>(*p));
    } else {
      SendByte(cmdEnterCommands);
    }
    ASSERT_TRUE(WaitAck());
    RunState.RemotePacket = remote;
    job();
  });
  bench.ClosePort();
  return code;
}

// The PC's bytes after those that put the unit into command mode.
inline std::string JobPcBytes(const Bench& bench) {
  return bench.PcBytes().substr(bench.unit.RemoteDefault() ? 5 : 1);
}

inline std::string TopRow(const std::string& title) {
  return "/-" + title + std::string(69 - title.size(), '-') + "\\";
}
inline std::string BottomRow() { return "\\" + std::string(70, '-') + "/"; }
inline std::string FieldRow(const std::string& label, const std::string& value) {
  std::string row = "| " + std::string(26 - label.size(), ' ') + label + value;
  if (row.size() < 71) row += std::string(71 - row.size(), ' ');
  return row.size() == 71 ? row + "|" : row;
}
inline std::string MessageRow(const std::string& text) {
  size_t left = (70 - text.size()) / 2;
  return "\xDD" + std::string(left, ' ') + text + std::string(70 - left - text.size(), ' ') +
         "\xDD";
}

// The rows the job wrote, without the empty row the cursor is left on.
inline std::vector<std::string> JobRows(const Bench& bench) {
  std::vector<std::string> rows = bench.RawRows();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}
