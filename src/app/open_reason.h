// The line under "** COM PORT IS NOT AVAILABLE **": why the port could not be had, and what
// the user can do about it.
#pragma once
#include <string>

#include "platform/line/serial_line.h"

std::string NotAvailableReason(const platform::OpenFailure& failure);
