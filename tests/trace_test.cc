// The trace itself: its line format (shared with vtsim's log), and its fixed buffer, written
// out whenever it fills and at the close.
#include "platform/trace.h"
#include "device/command_names.h"
#include "device/commands.h"
#include "platform/line/telnet_words.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The trace names each command byte from the command table: a range by its one name up to its
// last byte and not past it, and a byte that is no command by none.
TEST(TraceNames, EveryCommandByteByItsRowAndNoOtherByte) {
  struct Case {
    uint8_t byte;
    const char* name;  // nullptr: no command
  } cases[] = {
      {0x00, "cmdSetDataSource"},    {0x37, "cmdSetDataSource"}, {0x38, nullptr},
      {0x3F, nullptr},               {0x40, "cmdQueryUsedBytes"}, {0x43, nullptr},
      {0x44, "cmdNextBlock"},        {cmdSetPcBaud, "cmdSetPcBaud"},
      {cmdSetPcBaudLast, "cmdSetPcBaud"}, {0x4D, "cmdQueryDataSource"},
      {0x54, nullptr},               {0x5C, nullptr},  // the escape's backslash is sent raw
      {0x60, "cmdQueryDataOption"},  {0x61, nullptr}, {0x84, "cmdAttention"},
      {cmdConfirm, "cmdConfirm"},    {0xA4, nullptr}, {0xFE, nullptr}, {0xFF, "cmdWake"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    const char* name = CommandName(c.byte);
    if (c.name == nullptr)
      EXPECT_EQ(name, nullptr) << name;
    else
      EXPECT_STREQ(name, c.name);
  }
}

TEST(TraceFormat, LinesAndBytes) {
  struct Case {
    uint64_t atUs;
    const char* kind;
    std::string text;
    const char* line;
  } cases[] = {
      {0, "run", "start", "          0.000  run       start\n"},
      {1234567, "cmd", "cmdNextBlock 0x44", "       1234.567  cmd       cmdNextBlock 0x44\n"},
      {999, "PC->unit", "FF  |.|", "          0.999  PC->unit  FF  |.|\n"},
      // Eleven digits of milliseconds before the point: a run of three years still lines up.
      {99999999999999, "job", "x", "99999999999.999  job       x\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::TraceLine(c.atUs, c.kind, c.text), c.line);

  struct BytesCase {
    std::string bytes;
    const char* text;
  } bytes[] = {
      {"\x80\\kdrm", "80 5C 6B 64 72 6D  |.\\kdrm|"},
      {std::string("\x00\x1F\x20\x7E\x7F\xFF", 6), "00 1F 20 7E 7F FF  |.. ~..|"},
      {"", "  ||"},
  };
  for (const BytesCase& b : bytes)
    EXPECT_EQ(platform::TraceByteText(reinterpret_cast<const uint8_t*>(b.bytes.data()),
                                      static_cast<int>(b.bytes.size())),
              b.text);
}

class TraceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[] = "/tmp/vtset-trace-test-XXXXXX";
    ASSERT_NE(mkdtemp(buf), nullptr);
    dir_ = buf;
    path_ = dir_ + "/t";
  }
  void TearDown() override {
    platform::TraceClose();
    std::filesystem::remove_all(dir_);
  }
  std::string dir_, path_;
};

TEST_F(TraceFile, ABurstIsCutIntoLinesOfSixteen) {
  ASSERT_TRUE(platform::TraceOpen(path_, nullptr));
  uint8_t burst[40];
  for (int i = 0; i < 40; ++i) burst[i] = static_cast<uint8_t>(0x41 + i % 26);
  platform::TraceBytes(false, burst, 40);
  platform::TraceClose();
  const std::string t = ReadAll(path_);
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 3) << t;
  EXPECT_NE(t.find("unit->PC  41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  |ABCDEFGHIJKLMNOP|"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("unit->PC  51 52 53 54 55 56 57 58 59 5A 41 42 43 44 45 46  |QRSTUVWXYZABCDEF|"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("unit->PC  47 48 49 4A 4B 4C 4D 4E  |GHIJKLMN|\n"), std::string::npos) << t;
}

// However long the run, the trace holds at most its buffer in memory: the file grows while the
// run goes on, and the close writes the rest, every line once and in order.
TEST_F(TraceFile, WrittenOutWhenFullAndAtTheClose) {
  ASSERT_TRUE(platform::TraceOpen(path_, nullptr));
  const int events = 20000;  // about 40 bytes a line: well over ten buffers
  uintmax_t traced = 0;
  for (int i = 0; i < events; ++i) {
    const std::string text = "event " + std::to_string(i);
    platform::TraceEvent("cmd", text);
    traced += platform::TraceLine(0, "cmd", text).size();  // every stamp is as wide
    ASSERT_LE(traced - std::filesystem::file_size(path_), platform::kTraceBufferBytes)
        << "more than a buffer held back after event " << i;
  }
  const uintmax_t beforeClose = std::filesystem::file_size(path_);
  platform::TraceClose();
  const std::string t = ReadAll(path_);
  EXPECT_GT(beforeClose, 0u);
  EXPECT_LE(t.size() - beforeClose, platform::kTraceBufferBytes);
  EXPECT_GT(t.size(), 10 * platform::kTraceBufferBytes);
  size_t at = 0;
  for (int i = 0; i < events; ++i) {
    at = t.find("event " + std::to_string(i) + "\n", at);
    ASSERT_NE(at, std::string::npos) << "event " << i << " missing or out of order";
  }
}

TEST_F(TraceFile, AFileThatCannotBeMadeSaysWhy) {
  std::string why;
  EXPECT_FALSE(platform::TraceOpen(dir_ + "/no/such/dir/t", &why));
  EXPECT_FALSE(platform::TraceOn());
  EXPECT_FALSE(why.empty());
}

// The RFC 2217 negotiation in words: each option and com port command of a stream one line,
// the same however the stream is cut.
TEST_F(TraceFile, TelnetNegotiationInWords) {
  using namespace platform::telnet;
  const uint8_t stream[] = {
      kIac, kWill, kOptComPort,                              // the server offers the com port
      kIac, kDo, kOptBinary,                                 //
      kIac, kSb, kOptComPort, kServerReply + kSetBaudrate,   // its answer to a baud of 9600
      0, 0, 0x25, 0x80, kIac, kSe,                           //
      kIac, kSb, kOptComPort, kServerReply + kNotifyModemstate, 0x30, kIac, kSe,
      'x',                                                   // data: not a word of its own
      kIac, kSb, kOptComPort, kSetControl, kControlDtrOff, kIac, kSe,
      kIac, kSb, kOptComPort, kPurgeData, kPurgeReceive, kIac, kSe,
      kIac, kWont, 99,
  };
  const char* const words[] = {
      "server WILL COM-PORT-OPTION",
      "server DO BINARY",
      "server SET-BAUDRATE 9600 (answer)",
      "server NOTIFY-MODEMSTATE 0x30 DSR active, CTS active, DCD inactive",
      "server SET-CONTROL DTR off",
      "server PURGE-DATA from the port",
      "server WONT option 99",
  };
  for (size_t cut : {sizeof stream, size_t{1}, size_t{5}}) {
    SCOPED_TRACE(cut);
    ASSERT_TRUE(platform::TraceOpen(path_, nullptr));
    Words w("server");
    for (size_t at = 0; at < sizeof stream; at += cut)
      w.Feed(stream + at, std::min(cut, sizeof stream - at));
    platform::TraceClose();
    const std::string t = ReadAll(path_);
    EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), static_cast<long>(std::size(words))) << t;
    size_t from = 0;
    for (const char* word : words) {
      from = t.find(std::string("rfc2217   ") + word + "\n", from);
      ASSERT_NE(from, std::string::npos) << word << " missing or out of order in\n" << t;
    }
  }
}

}  // namespace
