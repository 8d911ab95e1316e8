// vtsim's state file and command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "state_file.h"
#include "vtsim_options.h"

namespace {

// Checks the two ways the simulator's unit gets its settings: name=value state text and
// command-line options. The state tests first turn a UnitState into text and back in memory, then
// go through a real file with save and load. Option parsing splits its result: unit fields come
// back as a list of edits that must be run on a UnitState before they can be read, while faults,
// modem script and flags sit in the options object itself.
TEST(SimStateFile, RoundTripKeepsEveryField) {
  sim::UnitState st;
  st.pcBaud = 57600;
  st.dataSource = 0x2D;
  st.dataOption = 0x10;
  st.modeByte = 0x9A;
  st.flashStatus = 0xA0;
  st.blockSize = 17;
  // The explicit length of 18 is needed: built from the literal alone, the string would stop at
  // the NUL after 16 characters and the last two bytes would go untested.
  st.identification = std::string("KELDRIM \\ V1.15\n\x00\xFF", 18);  // NUL and 0xFF inside
  st.serial = "";
  st.data = {0x00, 0xFF, 0x5C, 0x0A};
  sim::UnitState back;
  std::string error;
  ASSERT_TRUE(sim::ParseStateText(sim::StateText(st), back, &error)) << error;
  // Comparing the two texts covers each field that StateText writes, but a field it left out would
  // be missing from both sides and still match. The direct comparisons that follow close that gap
  // for three of them.
  EXPECT_EQ(sim::StateText(back), sim::StateText(st));
  EXPECT_EQ(back.identification, st.identification);
  EXPECT_EQ(back.data, st.data);
  EXPECT_EQ(back.pcBaud, 57600u);
}

TEST(SimStateFile, MalformedLinesAreRefused) {
  const char* bad[] = {
      "pcBaud",           // no '='
      "pcBaud=0",         // no baud
      "modeByte=256",     // not a byte
      "modeByte=-1",      //
      "data=ABC",         // odd digits
      "data=ZZ",          // not hex
      "serial=a\\qb",     // unknown escape
      "blockSize=70000",  // too big
  };
  for (const char* line : bad) {
    sim::UnitState st;
    std::string error;
    EXPECT_FALSE(sim::ParseStateText(line, st, &error)) << line;
    EXPECT_EQ(error.rfind("line 1:", 0), 0u) << error;
    // A refused number must not arrive cut to a byte: 256 would become 0 and -1 would become 0xFF.
    EXPECT_EQ(st.modeByte, sim::UnitState().modeByte);
  }
  sim::UnitState st;
  // Comments, blank lines and unknown names are skipped, so a file with extra fields still loads.
  // The error pointer may be null.
  EXPECT_TRUE(sim::ParseStateText("# comment\n\nfutureField=1\nmodeByte=0x08\n", st, nullptr));
  EXPECT_EQ(st.modeByte, 0x08);
}

TEST(SimStateFile, SaveReplacesTheFileAndLeavesNoTemporary) {
  // One folder for each process: the in-process tests run once per back-end, side by side.
  std::string dir = std::filesystem::temp_directory_path() /
                    ("vtsim-state-file-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string path = dir + "/unit.state";
  sim::UnitState st;
  bool found = true;
  // A missing file counts as success and is reported through found alone, which starts as true so
  // that the check proves the call cleared it.
  ASSERT_TRUE(sim::LoadStateFile(path + ".none", st, &found, nullptr));
  EXPECT_FALSE(found);
  st.modeByte = 0x18;
  ASSERT_TRUE(sim::SaveStateFile(path, st, nullptr));
  st.modeByte = 0x00;
  // The second save meets an existing file, and its different mode byte shows which of the two was
  // kept.
  ASSERT_TRUE(sim::SaveStateFile(path, st, nullptr));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  sim::UnitState loaded;
  ASSERT_TRUE(sim::LoadStateFile(path, loaded, &found, nullptr));
  EXPECT_TRUE(found);
  EXPECT_EQ(loaded.modeByte, 0x00);
  // A file it cannot parse is an error and leaves the state alone.
  std::ofstream(path) << "modeByte=zz\n";
  std::string error;
  EXPECT_FALSE(sim::LoadStateFile(path, loaded, &found, &error));
  EXPECT_NE(error.find("line 1"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(VtsimOptions, EveryFieldAndFault) {
  sim::VtsimOptions o;
  std::string error;
  ASSERT_TRUE(sim::ParseVtsimOptions(
      {"--baud", "19200", "--mode", "0x18", "--data-source", "0x2D", "--data-option", "16",
       "--flash", "0x9C", "--id", "KELDRIM X 2.0", "--serial", "S1", "--data-count", "3",
       "--block-size", "64", "--silent", "--no-ack", "0x41", "--no-ack", "0x90", "--wrong",
       "0x50=0x15", "--not-keldrim", "--reply-delay", "20", "--modem", "after:3000",
       "--no-dcd", "--state", "f", "--log"},
      o, &error))
      << error;
  sim::UnitState st;
  // Until these edits have run, st holds only its defaults.
  for (auto& edit : o.stateEdits) edit(st);
  EXPECT_EQ(st.pcBaud, 19200u);
  EXPECT_EQ(st.modeByte, 0x18);
  EXPECT_EQ(st.dataSource, 0x2D);
  // Given as decimal 16, while other bytes are given in hex: both forms are read.
  EXPECT_EQ(st.dataOption, 0x10);
  EXPECT_EQ(st.flashStatus, 0x9C);
  EXPECT_EQ(st.identification, "KELDRIM X 2.0");
  EXPECT_EQ(st.serial, "S1");
  EXPECT_EQ(st.data, (std::vector<uint8_t>{0, 1, 2}));
  EXPECT_EQ(st.blockSize, 64u);
  EXPECT_TRUE(o.faults.silent);
  // A repeated --no-ack adds to the set instead of replacing the earlier value.
  EXPECT_EQ(o.faults.noAck, (std::set<uint8_t>{0x41, 0x90}));
  EXPECT_EQ(o.faults.wrongReply.at(0x50), 0x15);
  EXPECT_TRUE(o.faults.notKeldrim);
  // Delays are given in milliseconds and kept in microseconds: 20 becomes 20000, and after:3000
  // becomes 3000000.
  EXPECT_EQ(o.faults.replyDelayUs, 20000u);
  EXPECT_EQ(o.modem.script, sim::ModemScript::kActiveAfter);
  EXPECT_EQ(o.modem.afterUs, 3'000'000u);
  EXPECT_FALSE(o.modem.dcd);
  EXPECT_EQ(o.stateFile, "f");
  EXPECT_TRUE(o.logWire);
}

// --name=value reads as --name value, for every option that takes a value.
TEST(VtsimOptions, ValuesAfterAnEqualsSign) {
  sim::VtsimOptions o;
  std::string error;
  ASSERT_TRUE(sim::ParseVtsimOptions({"--baud=57600", "--mode=0x18", "--id=KELDRIM A=B 1.20",
                                      "--rfc2217=127.0.0.1:0", "--block-fault=2:cut=3",
                                      "--version"},
                                     o, &error))
      << error;
  sim::UnitState st;
  for (auto& edit : o.stateEdits) edit(st);
  EXPECT_EQ(st.pcBaud, 57600u);
  EXPECT_EQ(st.modeByte, 0x18);
  EXPECT_EQ(st.identification, "KELDRIM A=B 1.20");  // only the first "=" divides
  EXPECT_EQ(o.rfc2217, "127.0.0.1:0");
  // The value 2:cut=3 holds an equals sign of its own; block 2 is the key and 3 the cut position.
  EXPECT_EQ(o.faults.blockFaults.at(2).cutAt, 3);
  EXPECT_TRUE(o.version);
}

TEST(VtsimOptions, BadValuesAreRefused) {
  // Besides malformed values, this covers well-formed bauds that are still refused (38400, 115200,
  // 110), a flag given a value, and an empty value after the equals sign.
  const std::vector<std::vector<std::string>> bad = {
      {"--mode"},         {"--mode", "256"},        {"--mode", "-1"},
      {"--baud", "0"},    {"--wrong", "0x50"},      {"--wrong", "0x50=x"},
      {"--modem", "sometimes"}, {"--modem", "flicker:0"}, {"--bogus"},
      {"--data-file", "/no/such/file"},
      {"--baud", "38400"},    {"--baud", "115200"},   {"--baud=110"},
      {"--silent=yes"},       {"--mode="},
  };
  for (const auto& args : bad) {
    sim::VtsimOptions o;
    std::string error;
    EXPECT_FALSE(sim::ParseVtsimOptions(args, o, &error)) << args[0];
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
