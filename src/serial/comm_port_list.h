// The ports open now, closed in turn at exit: kept by comm_port.cc, read by the test kit
// (testkit/call32_testing.h).
#pragma once
#include <vector>

class TCommPort;

namespace comm_port_list {
extern std::vector<TCommPort*> open;
}  // namespace comm_port_list
