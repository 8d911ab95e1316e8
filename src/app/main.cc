#include <string>
#include <vector>

#include "app/program.h"
#include "platform/std_descriptors.h"

int main(int argc, char** argv) {
  platform::OpenClosedStandardDescriptors();  // before any other descriptor is opened
  ProgramMain(std::vector<std::string>(argv + 1, argv + argc));
}
