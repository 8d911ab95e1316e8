// The whole program: start-up in its fixed order, then the main block. It ends through
// platform::Halt, never by returning.
#pragma once
#include <string>
#include <vector>

[[noreturn]] void ProgramMain(std::vector<std::string> args);

// The halt code of a run stopped by what the standard library threw ("** vtset stopped: ...").
inline constexpr int kInternalErrorCode = 70;
