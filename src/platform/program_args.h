// The program's arguments, in order, as the command line gave them.
#pragma once
#include <string>
#include <vector>

namespace platform {

void SetProgramArgs(std::vector<std::string> args);  // without the program name
int ParamCount();
std::string ParamStr(int index);  // 1-based; "" outside the range

}  // namespace platform
