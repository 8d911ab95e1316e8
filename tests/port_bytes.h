// Every byte value through an open port and back over its pseudo-terminal, whichever
// back-end serves the port.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/time/time_source.h"
#include "pty_pair.h"
#include "serial/comm_port.h"

// Out: all 256 byte values one by one (the flow-control and line-end bytes and 0xFF among
// them), then a text in one write. In: all 256 values, read byte by byte.
inline void ExpectEveryByteBothWays(TCommPort& port, const Pty& pty) {
  std::vector<uint8_t> all;
  for (int v = 0; v < 256; ++v) all.push_back(static_cast<uint8_t>(v));
  for (uint8_t v : all) port.WriteByte(v);
  port.WriteText("kdrm");
  std::vector<uint8_t> expected = all;
  expected.insert(expected.end(), {'k', 'd', 'r', 'm'});
  EXPECT_EQ(pty.Receive(expected.size()), expected);

  pty.Send(all);
  std::vector<uint8_t> got;
  uint32_t deadline = platform::GetTickCount() + 2000;
  while (got.size() < all.size() && static_cast<int32_t>(deadline - platform::GetTickCount()) > 0) {
    uint8_t b = 0;
    if (port.DataReady() && port.ReadByte(b))
      got.push_back(b);
    else
      platform::IdleUntilMs(platform::GetTickCount() + 20);
  }
  EXPECT_EQ(got, all);
}
