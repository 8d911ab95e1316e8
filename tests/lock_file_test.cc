// Lock file names and contents, as the other serial programs on the machine write and read
// them.
#include "platform/line/lock_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

TEST(LockFile, NameIsTheResolvedPathLessDevWithSlashesTurned) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/dev/ttyUSB0", "LCK..ttyUSB0"},
      {"/dev/ttyACM12", "LCK..ttyACM12"},
      {"/dev/pts/3", "LCK..pts_3"},
      {"/dev/usb/tts/0", "LCK..usb_tts_0"},
      {"/dev/ttyS0", "LCK..ttyS0"},  // named only: nothing is opened here
      // Outside /dev the whole path is the name, its leading slash dropped.
      {"/tmp/link/port", "LCK..tmp_link_port"},
      // /dev/ only as a prefix of the path, not a look-alike.
      {"/devices/tty0", "LCK..devices_tty0"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::LockFileName(c.path), c.name) << c.path;
}

TEST(LockFile, PidAsTenCharactersAndANewlineAndTheLooserForms) {
  const struct {
    const char* text;
    long pid;
  } cases[] = {
      {"      4711\n", 4711},
      {"4711\n", 4711},          // without the blanks
      {"4711", 4711},            // without the newline
      {"  4194303\n", 4194303},
      {"1234567890\n", 1234567890},
      {"", 0},                   // an empty file names nobody
      {"          \n", 0},
      {"ab\n", 0},
      {"12ab\n", 0},             // a number that runs into letters is not a pid
      {"-5\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::LockFilePid(c.text), c.pid) << c.text;
}

// Four bytes that are not all digits, blanks and a newline: the older binary form, a pid in
// the machine's own byte order. A live process's binary lock is no stale lock.
TEST(LockFile, FourBytesThatAreNoTextAreABinaryPid) {
  for (int32_t pid : {4711, 0x0A636261, 1, 4194303}) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &pid, 4);
    EXPECT_EQ(platform::LockFilePid(bytes), pid) << pid;
  }
  EXPECT_EQ(platform::LockFilePid("abc\n"), platform::LockFilePid(std::string("abc\n", 4)));
  EXPECT_NE(platform::LockFilePid("abc\n"), 0);
  EXPECT_EQ(platform::LockFilePid(std::string("\xff\xff\xff\xff", 4)), 0);  // negative: nobody
  EXPECT_EQ(platform::LockFilePid("4711"), 4711);  // four digits are text
  EXPECT_EQ(platform::LockFilePid(" 47\n"), 47);
}

}  // namespace
