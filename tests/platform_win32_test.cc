// The Windows platform: port names, the download file, kernel32 calls passed to the system,
// the console over pipes, the idle wait and the control events. Nothing here opens a COM port.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/terminal/console_keys_win32.h"
#include "platform/terminal/terminal_console.h"
#include "platform/download_file.h"
#include "platform/exit_chain.h"
#include "platform/output_file.h"
#include "platform/output_owner_win32.h"
#include "platform/line/serial_line.h"
#include "platform/line/tty_line.h"
#include "platform/signals.h"
#include "platform/signals_win32.h"
#include "platform/time/real_time.h"
#include "platform/time/time_source.h"
#include "platform/time/wait_registry.h"
#include "platform/winapi/module_table.h"
#include "testkit/bench.h"
#include "testkit/download_file_testing.h"
#include "testkit/signals_testing.h"
#include "testkit/line_testing.h"
#include "testkit/time_testing.h"
#include "testkit/exit_chain_testing.h"

namespace {

TEST(PortNamesWin32, NumbersAndNamesMapToDevices) {
  struct Case {
    const char* name;
    const char* device;
  };
  const Case cases[] = {
      {"COM1:", "\\\\.\\COM1"},       {"com4", "\\\\.\\COM4"},
      {"cOm2:", "\\\\.\\COM2"},       {"COM5:", "COM5:"},
      {"\\\\.\\COM7", "\\\\.\\COM7"}, {"//./COM7", "//./COM7"},
      {"COM12", "COM12"},             {"rfc2217://h:1", "rfc2217://h:1"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::DeviceForPortName(c.name), c.device) << c.name;

  // Either separator makes a device name; a bare COM7 is no device (it begins an action).
  for (const char* arg : {"\\\\.\\COM7", "//./COM7", "C:\\ports\\x", "/dev/ttyUSB0"})
    EXPECT_TRUE(platform::NamesDevice(arg)) << arg;
  for (const char* arg : {"COM7", "7", "0000001", "?", "G"})
    EXPECT_FALSE(platform::NamesDevice(arg)) << arg;
}

TEST(PortNamesWin32, AnyBaudButZeroGoesToTheDriver) {
  unsigned speed = 0;
  for (uint32_t baud : {300u, 9600u, 14400u, 57600u, 115200u, 128000u}) {
    EXPECT_TRUE(platform::TtySpeedForBaud(baud, &speed)) << baud;
    EXPECT_EQ(speed, baud);
  }
  EXPECT_FALSE(platform::TtySpeedForBaud(0, &speed));
}

// The comm line under the 16-bit back-end opens only what is a serial port, and says why not.
TEST(CommLineWin32, WhatIsNoSerialPortIsRefusedWithTheReason) {
  const std::string pipe = "\\\\.\\pipe\\vtset-line-" + std::to_string(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 512, 512,
                                   0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  using K = platform::OpenFailureKind;
  struct Case {
    std::string name;
    const char* reason;  // nullptr: the system's own words
    K kind;              // what the line under "** COM PORT IS NOT AVAILABLE **" says
  };
  const Case cases[] = {
      {"NUL", "not a serial port", K::kNotSerial},  // a character device without a port's state
      {pipe, "not a serial port", K::kNotSerial},
      {"\\\\.\\vtset-no-such-device", nullptr, K::kMissing},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(platform::OpenTtyLine(c.name, &error), nullptr) << c.name;
    if (c.reason) EXPECT_EQ(error, c.reason) << c.name;
    else EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_EQ(platform::LastOpenFailure().kind, c.kind) << c.name;
    EXPECT_EQ(platform::LastOpenFailure().device, c.name);
  }
  CloseHandle(server);
}

// The comm line on a real port with a unit behind it: under wine, a COM port of the test prefix
// that tests/scripts/wine_e2e.py points at vtsim's pseudo-terminal and names in VTSET_TEST_UNIT_PORT.
TEST(CommLineWin32, AUnitOnThePortAnswersItsWakeUp) {
  const char* port = std::getenv("VTSET_TEST_UNIT_PORT");
  if (port == nullptr) GTEST_SKIP() << "needs a port with a unit behind it (tests/scripts/wine_e2e.py)";
  platform::SetTimeSource(nullptr);
  std::string error;
  auto line = platform::OpenTtyLine(port, &error);
  ASSERT_NE(line, nullptr) << port << ": " << error;
  platform::LineSettings s;
  s.baud = 9600;
  line->Configure(s);
  EXPECT_EQ(line->Settings().baud, 9600u);
  const uint8_t wake = 0xFF;
  ASSERT_EQ(line->Write(&wake, 1), 1);
  // The unit answers CAN within milliseconds; the reads return at once, so look until then.
  uint8_t got = 0;
  int n = 0;
  const uint32_t deadline = platform::GetTickCount() + 2000;
  while (n == 0 && static_cast<int32_t>(platform::GetTickCount() - deadline) < 0) {
    n = line->Read(&got, 1);
    if (n == 0) platform::IdleUntilMs(deadline);
  }
  ASSERT_EQ(n, 1) << "no answer within 2 s";
  EXPECT_EQ(got, 0x18);
  EXPECT_EQ(line->InputCount(), 0);
  EXPECT_EQ(line->OutputCount(), 0);
}

// A directory of its own as the current one, removed afterwards.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() /
           ("vtset-win32-" + std::to_string(GetCurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::string ignored;
    platform::DownloadFileClose(&ignored);
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  static std::string Contents(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path old_;
  std::filesystem::path dir_;
};

using DownloadFileWin32 = InTempDir;

TEST_F(DownloadFileWin32, BytesGoOutUntranslatedAndSynced) {
  std::string error;
  ASSERT_TRUE(platform::DownloadFileOpen(&error)) << error;
  // Line ends and the DOS end-of-file byte: a text-mode file would change both.
  const uint8_t bytes[] = {0x0A, 0x0D, 0x0A, 0x1A, 0x00, 0xFF, 0x0A};
  ASSERT_TRUE(platform::DownloadFileWrite(bytes, sizeof bytes, &error)) << error;
  ASSERT_TRUE(platform::DownloadFileClose(&error)) << error;
  EXPECT_EQ(Contents("Download.raw"), std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
  EXPECT_FALSE(platform::DownloadFileIsOpen());
}

// Each block is in the file as soon as it is handed over, nothing held back for a kill to
// lose; blocks of an existing file go after its old bytes.
TEST_F(DownloadFileWin32, EachBlockIsInTheFileAtOnce) {
  { std::ofstream("Download.raw", std::ios::binary) << "old:"; }
  std::string error;
  ASSERT_TRUE(platform::DownloadFileOpen(&error)) << error;
  std::string expect = "old:";
  for (char c : std::string("abc")) {
    const std::string block(256, c);
    ASSERT_TRUE(platform::DownloadFileWrite(reinterpret_cast<const uint8_t*>(block.data()),
                                            static_cast<int>(block.size()), &error))
        << error;
    expect += block;
    EXPECT_EQ(Contents("Download.raw"), expect);
  }
  ASSERT_TRUE(platform::DownloadFileClose(&error)) << error;
  EXPECT_EQ(Contents("Download.raw"), expect);
}

TEST_F(DownloadFileWin32, OthersMayReadButNotWriteWhileOpen) {
  std::string error;
  ASSERT_TRUE(platform::DownloadFileOpen(&error)) << error;
  HANDLE writer = CreateFileA("Download.raw", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  HANDLE reader = CreateFileA("Download.raw", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  ASSERT_TRUE(platform::DownloadFileClose(&error)) << error;
}

TEST_F(DownloadFileWin32, AFileAnotherRunWritesIsRefusedAsInUse) {
  // The other run: it has the file open for writing and lets others only read.
  HANDLE other = CreateFileA("Download.raw", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  std::string error;
  EXPECT_FALSE(platform::DownloadFileOpen(&error));
  EXPECT_EQ(error, "Download.raw is in use by another run");
  CloseHandle(other);
  EXPECT_TRUE(platform::DownloadFileOpen(&error)) << error;
  EXPECT_TRUE(platform::DownloadFileClose(&error)) << error;
}

TEST_F(DownloadFileWin32, AnExistingFileInAnyCaseIsAppendedUnderItsOwnName) {
  { std::ofstream("DOWNLOAD.RAW", std::ios::binary) << "old"; }
  std::string error;
  ASSERT_TRUE(platform::DownloadFileOpen(&error)) << error;
  const uint8_t more[] = {'n', 'e', 'w'};
  ASSERT_TRUE(platform::DownloadFileWrite(more, 3, &error));
  ASSERT_TRUE(platform::DownloadFileClose(&error)) << error;
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"DOWNLOAD.RAW"});
  EXPECT_EQ(Contents("DOWNLOAD.RAW"), "oldnew");
}

TEST_F(DownloadFileWin32, ADirectoryOfThatNameIsRefused) {
  std::filesystem::create_directory("download.raw");
  std::string error;
  EXPECT_FALSE(platform::DownloadFileOpen(&error));
  EXPECT_EQ(error, "download.raw is a directory");
  EXPECT_FALSE(platform::DownloadFileIsOpen());
}

// The output files' rules on Windows. Wine keeps no owners, so the owner look-up is stood in
// for: "shared" is a directory others may write, and a name that begins with "planted" is
// another user's.
class OutputFileWin32 : public InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    saved_ = platform::g_ownerLookup;
    platform::g_ownerLookup = {
        [](const std::string& path) {
          std::string base = path.substr(path.find_last_of("\\/") + 1);
          return std::string(base.rfind("planted", 0) == 0 ? "S-1-5-21-2" : "S-1-5-21-1");
        },
        [] { return std::string("S-1-5-21-1"); },
        [](const std::string& dir) {
          return dir.size() >= 6 && dir.substr(dir.size() - 6) == "shared";
        }};
    std::filesystem::create_directory("shared");
    std::filesystem::create_directory("own");
  }
  void TearDown() override {
    platform::g_ownerLookup = saved_;
    InTempDir::TearDown();
  }
  static std::string Write(const std::string& path, platform::OutputUse use) {
    platform::OutputFile file;
    std::string why;
    if (!file.Open(path, use, &why)) return why;
    if (!file.Write("trace\n", 6, &why) || !file.Close(&why)) return why;
    return "written";
  }
  platform::OwnerLookup saved_{};
};

TEST_F(OutputFileWin32, PlantedNamesInASharedDirectoryAreRefused) {
  std::ofstream("shared/planted.txt") << "theirs";
  std::ofstream("shared/mine.txt") << "mine";
  std::ofstream("own/planted.txt") << "theirs, in a directory only the user writes";
  const std::string full = dir_.string();
  struct Case {
    const char* path;
    platform::OutputUse use;
    std::string result;  // "written" or the end of the reason
  } cases[] = {
      {"shared/planted.txt", platform::OutputUse::kInPlace,
       "\\shared\\planted.txt is owned by another user in a shared directory"},
      {"shared/planted.txt", platform::OutputUse::kReplace,
       "\\shared\\planted.txt is owned by another user in a shared directory"},
      {"shared/mine.txt", platform::OutputUse::kInPlace, "written"},
      {"shared/new.txt", platform::OutputUse::kReplace, "written"},
      {"own/planted.txt", platform::OutputUse::kInPlace, "written"},
      {"own", platform::OutputUse::kInPlace, "own is a directory"},
      {"NUL", platform::OutputUse::kInPlace, "written"},
      {"\\\\.\\COM9", platform::OutputUse::kInPlace, "\\\\.\\COM9 is not a file to write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string got = Write(c.path, c.use);
    ASSERT_GE(got.size(), c.result.size()) << got;
    EXPECT_EQ(got.substr(got.size() - c.result.size()), c.result);
  }
  EXPECT_EQ(Contents("shared/planted.txt"), "theirs");
  EXPECT_EQ(Contents("shared/new.txt"), "trace\n");
  // A reparse point planted there is a link that is not followed, where the system lets a
  // test make one (wine 8 makes none that it then lists as a reparse point).
  std::ofstream("own/target") << "mine";
  WIN32_FIND_DATAA entry;
  HANDLE find = INVALID_HANDLE_VALUE;
  if (CreateSymbolicLinkA("shared\\planted-link", (full + "\\own\\target").c_str(), 0))
    find = FindFirstFileA("shared\\planted-link", &entry);
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
  if (find != INVALID_HANDLE_VALUE && (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    std::string got = Write("shared/planted-link", platform::OutputUse::kInPlace);
    EXPECT_NE(got.find("planted-link is a link owned by another user in a shared directory"),
              std::string::npos)
        << got;
    EXPECT_EQ(Contents("own/target"), "mine");
  }
}

TEST_F(OutputFileWin32, NeverTheDownloadFileNorEachOther) {
  std::ofstream("DOWNLOAD.RAW") << "earlier blocks";
  EXPECT_EQ(Write("download.raw", platform::OutputUse::kInPlace),
            "download.raw is the same file as DOWNLOAD.RAW");
  EXPECT_EQ(Contents("DOWNLOAD.RAW"), "earlier blocks");
  std::filesystem::remove("DOWNLOAD.RAW");
  platform::OutputFile trace;
  std::string why;
  ASSERT_TRUE(trace.Open("Download.raw", platform::OutputUse::kInPlace, &why)) << why;
  EXPECT_EQ(Write("download.raw", platform::OutputUse::kReplace),
            "download.raw is the same file as Download.raw");
  EXPECT_FALSE(platform::DownloadFileOpen(&why));
  EXPECT_EQ(why, "Download.raw is the same file as Download.raw");
}

// kernel32 as the program loads it: calls on a name the system knows go to the system. A
// named pipe stands in for a port here: the system opens it, so the handle is the system's.
class Kernel32Win32 : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetLineOpener(nullptr);
    module_ = platform::LoadModule32("kernel32");
    ASSERT_NE(module_, 0u);
    pipeName_ = "\\\\.\\pipe\\vtset-k32-" + std::to_string(GetCurrentProcessId());
    server_ = CreateNamedPipeA(pipeName_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096,
                               4096, 0, nullptr);
    ASSERT_NE(server_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
    platform::FreeModule32(module_);
  }
  uint32_t Call(const char* name, std::vector<uintptr_t> args) {
    namespace resolved = platform::win32_resolved;
    const uint32_t proc = platform::ProcAddress32(module_, name);
    const platform::Win32Export* e = resolved::ResolveInto(resolved::slots[resolved::SlotOf(proc)], proc);
    EXPECT_NE(e, nullptr) << name;
    return e ? e->proc(args.data()) : 0;
  }
  uint32_t module_ = 0;
  std::string pipeName_;
  HANDLE server_ = INVALID_HANDLE_VALUE;
};

TEST_F(Kernel32Win32, TheSystemServesWhatItOpensAndHandlesKeepTheir32BitMeaning) {
  // A name the system does not know: its error, and the reason for the user.
  const std::string missing = "\\\\.\\vtset-no-such-port";
  EXPECT_EQ(Call("CreateFileA", {reinterpret_cast<uintptr_t>(missing.c_str()),
                                 GENERIC_READ | GENERIC_WRITE, 0, 0, OPEN_EXISTING, 0, 0}),
            0xFFFFFFFFu);
  EXPECT_EQ(platform::LastError32(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(platform::LastOpenFailure().kind, platform::OpenFailureKind::kMissing);
  EXPECT_EQ(platform::LastOpenFailure().device, missing);

  uint32_t h = Call("CreateFileA", {reinterpret_cast<uintptr_t>(pipeName_.c_str()),
                                    GENERIC_READ | GENERIC_WRITE, 0, 0, OPEN_EXISTING, 0, 0});
  ASSERT_NE(h, 0xFFFFFFFFu) << "error " << platform::LastError32();
  EXPECT_EQ(platform::LastOpenFailure().kind, platform::OpenFailureKind::kNone);
  EXPECT_LT(h, 0x10000000u) << "a handle of the system, not of the stand-in";

  // The bytes reach the other end through the system's WriteFile, from a buffer on the heap
  // (a 64-bit address, passed at full width).
  std::vector<uint8_t> out = {0x90, 0x0A, 0xFF};
  uint32_t written = 0;
  EXPECT_EQ(Call("WriteFile", {h, reinterpret_cast<uintptr_t>(out.data()), out.size(),
                               reinterpret_cast<uintptr_t>(&written), 0}),
            1u);
  EXPECT_EQ(written, 3u);
  uint8_t got[8] = {};
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(server_, got, sizeof got, &n, nullptr));
  EXPECT_EQ(std::vector<uint8_t>(got, got + n), out);

  // A pipe is no comm device: the system's refusal and its error come back as they are.
  uint8_t dcb[28] = {};
  EXPECT_EQ(Call("GetCommState", {h, reinterpret_cast<uintptr_t>(dcb)}), 0u);
  EXPECT_NE(platform::LastError32(), 0u);

  EXPECT_EQ(Call("CloseHandle", {h}), 1u);
  // Closed: the other end sees it go.
  EXPECT_FALSE(WriteFile(server_, "x", 1, &n, nullptr) && ReadFile(server_, got, 1, &n, nullptr));
  EXPECT_EQ(Call("CloseHandle", {h}), 0u) << "a closed handle is no longer the system's";
}

TEST_F(Kernel32Win32, ALineOpenerInPlaceKeepsEveryOpenWithTheStandIn) {
  std::vector<std::string> asked;
  uint32_t h = 0;
  {
    platform::ScopedLineOpener lines([&](const std::string& name, std::string* error) {
      asked.push_back(name);
      if (error) *error = "no such line";
      return std::unique_ptr<platform::SerialLine>();
    });
    h = Call("CreateFileA", {reinterpret_cast<uintptr_t>(pipeName_.c_str()),
                             GENERIC_READ | GENERIC_WRITE, 0, 0, OPEN_EXISTING, 0, 0});
  }
  EXPECT_EQ(h, 0xFFFFFFFFu);
  EXPECT_EQ(asked, std::vector<std::string>{pipeName_});
}

// Key records of the console as the program's bytes: what the window's keyboard gives.
TEST(ConsoleKeysWin32, RecordsBecomeCharactersAndExtendedKeys) {
  struct Case {
    const char* what;
    platform::ConsoleKey key;
    std::string bytes;
  };
  const Case cases[] = {
      {"a", {true, 1, 'A', 0x1E, L'a'}, "a"},
      {"Esc", {true, 1, VK_ESCAPE, 0x01, 27}, "\x1b"},
      {"Enter", {true, 1, VK_RETURN, 0x1C, 13}, "\r"},
      {"Up", {true, 1, VK_UP, 0x48, 0}, std::string("\0\x48", 2)},
      {"Down", {true, 1, VK_DOWN, 0x50, 0}, std::string("\0\x50", 2)},
      {"PgUp", {true, 1, VK_PRIOR, 0x49, 0}, std::string("\0\x49", 2)},
      {"PgDn", {true, 1, VK_NEXT, 0x51, 0}, std::string("\0\x51", 2)},
      {"F1", {true, 1, VK_F1, 0x3B, 0}, std::string("\0\x3b", 2)},
      {"F10", {true, 1, VK_F10, 0x44, 0}, std::string("\0\x44", 2)},
      {"x held: three", {true, 3, 'X', 0x2D, L'x'}, "xxx"},
      {"repeat 0 counts once", {true, 0, 'Y', 0x15, L'y'}, "y"},
      {"released", {false, 1, 'A', 0x1E, L'a'}, ""},
      {"Shift alone", {true, 1, VK_SHIFT, 0x2A, 0}, ""},
      {"Ctrl alone", {true, 1, VK_CONTROL, 0x1D, 0}, ""},
      {"Caps Lock", {true, 1, VK_CAPITAL, 0x3A, 0}, ""},
      {"\u00e9 in code page 437", {true, 1, 0, 0, L'\u00e9'}, "\x82"},
      {"a character 437 lacks", {true, 1, 0, 0, L'\u20ac'}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::ConsoleKeyBytes(c.key, 437), c.bytes) << c.what;
}

// The console over pipes, as when vtset is run from a script.
class ConsolePipes : public ::testing::Test {
 protected:
  void SetUp() override {
    int in[2], out[2];
    ASSERT_EQ(_pipe(in, 4096, _O_BINARY), 0);
    ASSERT_EQ(_pipe(out, 65536, _O_BINARY), 0);
    keysIn_ = in[0];
    keysWrite_ = in[1];
    screenOut_ = out[1];
    screenRead_ = out[0];
  }
  void TearDown() override {
    for (int* fd : {&keysWrite_, &screenOut_, &screenRead_}) {
      if (*fd >= 0) _close(*fd);
      *fd = -1;
    }
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(_write(keysWrite_, keys.data(), static_cast<unsigned>(keys.size())),
              static_cast<int>(keys.size()));
  }
  void EndKeys() {
    _close(keysWrite_);
    keysWrite_ = -1;
  }
  // Waits (up to 10 s) until the console's reader thread has taken every byte typed so far.
  bool Arrived() {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(keysIn_));
    DWORD waiting = 1;
    for (int i = 0; i < 2000 && waiting != 0; ++i) {
      if (!PeekNamedPipe(h, nullptr, 0, nullptr, &waiting, nullptr)) return false;
      if (waiting != 0) Sleep(5);
    }
    Sleep(20);  // the read has returned; its bytes go into the reader's buffer
    return waiting == 0;
  }
  std::string Screen() {
    _close(screenOut_);
    screenOut_ = -1;
    std::string all;
    char buf[512];
    int n;
    while ((n = _read(screenRead_, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    return all;
  }
  int keysIn_ = -1, keysWrite_ = -1, screenOut_ = -1, screenRead_ = -1;
};

TEST_F(ConsolePipes, KeysFromAPipeAreDecodedAndItsEndIsEsc) {
  platform::SetTimeSource(nullptr);
  platform::TerminalConsole console(keysIn_, screenOut_);
  Type("a\r\x1b[A");  // a, Enter, Up as a terminal sends it
  EndKeys();
  std::vector<int> keys;
  for (int i = 0; i < 5; ++i) keys.push_back(console.ReadKey());
  EXPECT_EQ(keys, (std::vector<int>{'a', 13, 0, 0x48, 27}));
  EXPECT_TRUE(console.InputEnded());
}

// Bytes that have arrived are keys at the key test: a lone Esc waits out its pause there and
// is the key Esc, never "no key" (which would put a baud search's Esc off by a whole try); a
// whole sequence is its extended key.
TEST_F(ConsolePipes, KeyTestOnArrivedBytes) {
  struct Case {
    const char* bytes;
    std::vector<int> keys;
  } cases[] = {
      {"\x1b", {27}},
      {"\x1b[A", {0, 72}},
      {"x\x1b", {'x', 27}},
      {"\x1b\x1b", {27, 27}},
  };
  platform::SetTimeSource(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    TearDown();
    SetUp();
    platform::TerminalConsole console(keysIn_, screenOut_);
    EXPECT_FALSE(console.KeyPressed());  // starts the reader: nothing typed yet
    Type(c.bytes);
    // Not arrived, a key read would wait for ever: the case ends here instead.
    ASSERT_TRUE(Arrived()) << "the reader thread took nothing in 10 s";
    for (int key : c.keys) {
      EXPECT_TRUE(console.KeyPressed());
      EXPECT_EQ(console.ReadKey(), key);
    }
    EXPECT_FALSE(console.KeyPressed());
    EXPECT_FALSE(console.InputEnded());
  }
}

TEST_F(ConsolePipes, TextToAPipeIsTheGlyphsWithLinesEndingInCrLf) {
  {
    platform::TerminalConsole console(keysIn_, screenOut_);
    console.WriteText("\xC9\xCD\xBB");  // the top of a double box
    console.LineEnd();
    console.WriteText("ok");
    console.LineEnd();
  }
  EXPECT_EQ(Screen(), "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\r\nok\r\n");
}

// Text to a file or pipe is plain: a row redrawn in place is written once, as it last stood,
// lines end in CR LF, and a row left open is ended on the way out.
TEST_F(ConsolePipes, TextToAPipeIsPlainWithEachRowOnce) {
  {
    platform::TerminalConsole console(keysIn_, screenOut_);
    console.WriteText("Please wait..");
    console.CarriageReturn();
    console.WriteText(std::string(40, ' '));
    console.CarriageReturn();
    for (int n = 0; n <= 1000; n += 256) {
      console.CarriageReturn();
      console.WriteText("Downloaded " + std::to_string(n));
    }
    console.LineEnd();
    console.WriteText("Downloaded 13568");
    console.Restore();
  }
  EXPECT_EQ(Screen(), "Downloaded 768\r\nDownloaded 13568\r\n");
}

// The first console write that fails (here a pipe whose reader has gone) halts the run through
// its exit procedures with 141, as on the other systems; a close event caught before it halts
// with its own 129, since the write failed because of it. Writes on the way out fail quietly.
TEST_F(ConsolePipes, AFailedWriteHaltsThroughTheExitProcedures) {
  struct Halted {
    int code;
  };
  const struct {
    const char* what;
    int caught;  // a console event recorded before the write, as its signal; 0 for none
    int code;
  } cases[] = {
      {"the reader has gone", 0, 141},
      {"the window was closed first", 1, 129},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    _close(screenRead_);
    screenRead_ = -1;
    platform::TerminalConsole console(keysIn_, screenOut_);
    platform::ClearExitChain();
    int procsRun = 0;
    platform::AddExitProc([&] {
      ++procsRun;
      console.WriteText("on the way out");
      console.LineEnd();
    });
    if (c.caught != 0) platform::RaiseSignalForTest(c.caught);
    int code = -1;
    {
      platform::ScopedHaltHandler haltHandler([](int h) { throw Halted{h}; });
      console.WriteText("Downloaded 256");
      try {
        console.LineEnd();
      } catch (const Halted& h) {
        code = h.code;
      }
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(procsRun, 1);
    platform::ClearExitChain();
  }
}

// --help on Windows speaks of its ports, its list, its ways of stopping a run and its
// prompts' quoting, and of nothing that only Linux has.
TEST(HelpWin32, SpeaksOfWindowsPortsStopsAndQuoting) {
  Bench bench;
  EXPECT_EQ(bench.Run({"--help"}), 0);
  const std::string out = bench.Output();
  for (const char* text : {"port 1 to 4 is COM1 to COM4", "\\\\.\\COMn or //./COMn",
                           "the ports the port drivers have registered", "Ctrl-C or Ctrl-Break",
                           "129 the console window was closed", "vtset 1 9600 \"?\" in cmd.exe",
                           "vtset 1 9600 \"#\" in PowerShell", "in cmd.exe '?'",
                           "vtset.txt, beside vtset.exe"})
    EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
  for (const char* text : {"/dev/", "lock file", "man vtset", "signal N", "for the shell"})
    EXPECT_EQ(out.find(text), std::string::npos) << text << "\n" << out;
}

// The idle wait: without a line that must be looked at, a wait lasts to its deadline; with
// one, it passes every millisecond or so while the caller waits for a reply.
TEST(IdleWaitWin32, WaitsToTheDeadlineAndPassesOftenOnlyWhileALineIsPolled) {
  platform::SetTimeSource(nullptr);
  platform::TimeSource& t = platform::Time();
  auto passesOver = [&](uint64_t us) {
    uint64_t start = t.NowUs();
    uint64_t end = start + us;
    int passes = 0;
    while (t.NowUs() < end) {
      t.WaitUntil(end);
      ++passes;
    }
    return passes;
  };
  EXPECT_LE(passesOver(100000), 5) << "a wait with nothing to watch spins";
  platform::WatchFd(4711, 1);
  int polled = passesOver(100000);
  platform::UnwatchFd(4711);
  EXPECT_GE(polled, 20) << "a polled line is looked at too seldom";
}

TEST(ControlEventsWin32, CtrlCHaltsThroughTheExitProceduresWith130) {
  platform::InstallSignalHandlers();
  platform::ClearExitChain();
  bool ran = false;
  platform::AddExitProc([&] { ran = true; });
  int code = -1;
  struct Halted {};
  {
    platform::ScopedHaltHandler haltHandler([&](int c) {
      code = c;
      throw Halted{};
    });
    platform::RaiseSignalForTest(2);
    EXPECT_THROW(platform::CheckSignals(), Halted);
  }
  EXPECT_TRUE(ran);
  EXPECT_EQ(code, 130);
  platform::CheckSignals();  // taken once: nothing is left to halt for
}

// A console close taken late (the program's thread busy 3 s after the event) leaves the halt
// only what is left of the 4 s from the event, since the system counts from there.
TEST(ControlEventsWin32, ACloseHaltsWithin4sOfTheEventNotOfItsTaking) {
  platform::InstallSignalHandlers();
  platform::ClearExitChain();
  uint32_t left = 0;
  platform::AddExitProc([&] { left = platform::HaltMsLeft(); });
  int code = -1;
  struct Halted {};
  {
    platform::ScopedHaltHandler haltHandler([&](int c) {
      code = c;
      throw Halted{};
    });
    platform::signal_state::closeAtMs = GetTickCount64() - 3000;
    platform::RaiseSignalForTest(1);
    EXPECT_THROW(platform::CheckSignals(), Halted);
  }
  EXPECT_EQ(code, 129);
  EXPECT_LE(left, 1000u);
  EXPECT_GE(left, 500u);
}

}  // namespace
