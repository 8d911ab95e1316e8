// The test kit's view of the call bridge and of the ports: the table as it stands, the ports
// open.
#pragma once
#include <cstdint>

#include "serial/call32/call32_table.h"
#include "serial/comm_port_list.h"

inline uint16_t Call32Count() { return call32_table::count; }
inline uint16_t Call32Capacity() { return call32_table::capacity; }
// Number of ports in OpenPorts.
inline int OpenPortCount() { return static_cast<int>(comm_port_list::open.size()); }
