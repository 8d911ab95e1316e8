// The run options on the bench: the trace laid beside the unit's own wire log, --set's answers
// and its refusals, and --strict's halt codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/commands.h"
#include "testkit/bench.h"

namespace {

// One trace line cut into its columns: the time, the kind of entry such as "PC->unit" or "job",
// and the rest of the line without its leading blanks.
struct TraceLineParts {
  double ms;
  std::string kind;
  std::string text;
};

// Splits on white space, so the width of the padding between the columns does not matter here. A
// line that does not begin with a number still yields an entry, with time 0 and an empty kind. It
// is not dropped, so after a line with a later time it breaks the check for growing times.
std::vector<TraceLineParts> ParseTrace(const std::string& trace) {
  std::vector<TraceLineParts> lines;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    std::istringstream parts(line);
    TraceLineParts p{};
    parts >> p.ms >> p.kind;
    std::getline(parts, p.text);
    // The extraction of the kind stops right behind the word, so the text still begins with the
    // column padding. A line with nothing after its kind gives npos, which substr would answer
    // with an exception, hence the separate case.
    size_t first = p.text.find_first_not_of(' ');
    p.text = first == std::string::npos ? "" : p.text.substr(first);
    lines.push_back(p);
  }
  return lines;
}

// The bytes of one direction, from the hex of its lines.
std::string TraceBytes(const std::vector<TraceLineParts>& lines, const std::string& kind) {
  std::string bytes;
  for (const auto& l : lines) {
    // The order of the lines is kept, so the result is the byte stream of that one direction, with
    // the other direction's lines and the job, cmd and run entries left out.
    if (l.kind != kind) continue;
    // The hex ends where two blanks and a bar begin the readable column: "41 42  |AB" leaves "41
    // 42". Without a bar, find gives npos and the whole text is taken as hex.
    std::istringstream hex(l.text.substr(0, l.text.find("  |")));
    // Each word is one byte in base 16, so "FF" becomes the char 0xFF. A word that does not start
    // as a hex number makes stoi throw, which fails the test instead of losing a byte.
    for (std::string h; hex >> h;) bytes.push_back(static_cast<char>(std::stoi(h, nullptr, 16)));
  }
  return bytes;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A repeatable pattern for the unit's memory. The cast keeps the low 8 bits: index 36 gives 253,
// index 37 gives 260 and so 4. As 7 is odd, all 256 byte values occur before the pattern starts
// again at index 256.
std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  return data;
}

TEST(Trace, HoldsTheWireInOrderWithGrowingTimes) {
  Bench bench;
  bench.unit.State().data = Counting(600);
  // The key counts block requests, not blocks, starting at 1. 600 bytes make blocks of 256, 256
  // and 88. Request 1 fetches block 1, request 2 fails on block 2, request 3 repeats it, request 4
  // fetches block 3, and request 5 gets the empty block 4 that ends the data.
  bench.unit.FaultSwitches().blockFaults[2] = {.noAck = true};  // the second request fails once
  ASSERT_EQ(bench.Run({"2", "9600", "G", "--trace=run.trace"}), 0);
  const std::string trace = bench.FileText("run.trace");
  const auto lines = ParseTrace(trace);
  ASSERT_FALSE(lines.empty());

  // The bench keeps its own record of both directions, so a byte the trace loses, doubles or moves
  // within its direction shows up as a difference.
  EXPECT_EQ(TraceBytes(lines, "PC->unit"), bench.PcBytes()) << trace;
  EXPECT_EQ(TraceBytes(lines, "unit->PC"), bench.UnitBytes()) << trace;
  // Equal times are allowed, because neighbouring entries can fall on the same moment; a step
  // backwards is not.
  for (size_t i = 1; i < lines.size(); ++i)
    ASSERT_LE(lines[i - 1].ms, lines[i].ms) << "line " << i << " of\n" << trace;
  // Each PC byte is traced no earlier than the unit began to hear it: both clocks are one.
  double firstPcMs = -1;
  // The start value -1 marks "none seen yet", so later PC lines leave the first time in place.
  for (const auto& l : lines)
    if (l.kind == "PC->unit" && firstPcMs < 0) firstPcMs = l.ms;
  // The wire log counts in microseconds and the trace in milliseconds: an atUs of 2500 is compared
  // as 2.5.
  EXPECT_LE(firstPcMs, static_cast<double>(bench.Wire().front().atUs) / 1000.0);

  // The blanks are part of what is tested: the kind fills a column of 10, so "job" is followed by
  // seven blanks and "line" by six. The entries are looked for one by one, without regard to their
  // order.
  for (const char* part : {"job       start DownloadData", "job       end DownloadData: done",
                           "cmd       cmdRepeatBlock 0x42", "cmd       cmdEnterCommands 0x90, raw",
                           "block 2, attempt 1 (cmdNextBlock): failed, No ACK",
                           "block 2, attempt 2 (cmdRepeatBlock): good, 256 bytes",
                           "block 4, attempt 1 (cmdNextBlock): good, the empty block",
                           "line      9600 baud, 8N1", "line      RTS off", "run       halt with code 0", "run       end"})
    EXPECT_TRUE(Has(trace, part)) << part << " missing from\n" << trace;
}

TEST(Trace, AFailedDownloadShowsWhichBlockAndWhy) {
  struct Case {
    sim::BlockFault fault;
    const char* reason;
  } cases[] = {
      {{.noAck = true}, "failed, No ACK"},
      {{.cutAt = 3}, "failed, No byte 0"},
      {{.checksum = 0x00}, "failed, Checksum Error Rx:00"},
      {{.length = 0x0400}, "failed, Length 1024 is over 256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Bench bench;
    // 700 bytes make blocks of 256, 256 and 188, so a block 3 exists and would be asked for if
    // block 2 ever came through.
    bench.unit.State().data = Counting(700);
    // Request 1 delivers block 1. Requests 2 to 4 are then the three attempts at block 2, and with
    // all of them spoiled the download gives up there.
    for (int request = 2; request <= 4; ++request)
      bench.unit.FaultSwitches().blockFaults[request] = c.fault;
    // Without --strict a failed download still ends the run with code 0, so the failure has to be
    // read from the trace.
    ASSERT_EQ(bench.Run({"2", "9600", "G", "--trace=t"}), 0);
    const std::string trace = bench.FileText("t");
    EXPECT_TRUE(Has(trace, std::string("block 2, attempt 3 (cmdRepeatBlock): ") + c.reason))
        << trace;
    EXPECT_FALSE(Has(trace, "block 3,")) << trace;
    EXPECT_TRUE(Has(trace, "end DownloadData: not done")) << trace;
  }
}

// A download the file refuses asks for no block; the trace says why, as the box does.
TEST(Trace, AFileThatRefusesTheDownloadSaysWhy) {
  Bench bench;
  bench.unit.State().data = Counting(300);
  // A directory under the download's own name cannot be opened as a file, so the refusal comes
  // before the first block request.
  std::filesystem::create_directory(bench.Dir() + "/Download.raw");
  ASSERT_EQ(bench.Run({"2", "9600", "G", "--trace=t"}), 0);
  const std::string trace = bench.FileText("t");
  EXPECT_TRUE(Has(trace, "file: Download.raw is a directory")) << trace;
  EXPECT_FALSE(Has(trace, "block 1,")) << trace;
}

// The trace is never the download file, in whatever spelling: with the file there the command
// line is bad before the port is opened and the earlier downloads stay; without it, the trace
// makes the name and the download refuses it before a block is asked for.
TEST(Trace, NeverTheDownloadFile) {
  {
    Bench bench;
    bench.unit.State().data = Counting(300);
    std::ofstream(bench.Dir() + "/DOWNLOAD.RAW", std::ios::binary) << "earlier blocks";
    EXPECT_EQ(bench.Run({"2", "9600", "G", "--trace=" + bench.Dir() + "/DOWNLOAD.RAW"}), 1);
    ASSERT_EQ(bench.ErrorLines().size(), 1u);
    EXPECT_TRUE(Has(bench.ErrorLines()[0], "DOWNLOAD.RAW is the same file as DOWNLOAD.RAW"))
        << bench.ErrorLines()[0];
    EXPECT_TRUE(bench.Wire().empty());
    EXPECT_EQ(bench.FileText("DOWNLOAD.RAW"), "earlier blocks");
  }
  {
    Bench bench;
    bench.unit.State().data = Counting(300);
    ASSERT_EQ(bench.Run({"2", "9600", "G", "--trace=Download.raw"}), 0);
    const std::string trace = bench.FileText("Download.raw");
    EXPECT_TRUE(Has(trace, "file: Download.raw is the same file as Download.raw")) << trace;
    EXPECT_FALSE(Has(trace, "block 1,")) << trace;
  }
}

// The report goes through the same open as the trace: never the download file nor the trace,
// a bad command line before the port is opened with the earlier downloads kept; written whole
// and renamed into place, so that nothing of its temporary file is left.
TEST(Report, NeverTheDownloadFileNorTheTrace) {
  {
    Bench bench;
    std::ofstream(bench.Dir() + "/DOWNLOAD.RAW", std::ios::binary) << "earlier blocks";
    EXPECT_EQ(bench.Run({"2", "9600", "G", "--report=./DOWNLOAD.RAW"}), 1);
    ASSERT_EQ(bench.ErrorLines().size(), 1u);
    EXPECT_TRUE(Has(bench.ErrorLines()[0], "./DOWNLOAD.RAW is the same file as DOWNLOAD.RAW"))
        << bench.ErrorLines()[0];
    EXPECT_TRUE(bench.Wire().empty());
    EXPECT_EQ(bench.FileText("DOWNLOAD.RAW"), "earlier blocks");
  }
  {
    Bench bench;
    EXPECT_EQ(bench.Run({"2", "9600", "?", "--report=r.json", "--trace=./r.json"}), 1);
    ASSERT_EQ(bench.ErrorLines().size(), 1u);
    EXPECT_TRUE(Has(bench.ErrorLines()[0], "./r.json is the same file as r.json"))
        << bench.ErrorLines()[0];
    EXPECT_TRUE(bench.Wire().empty());
    EXPECT_EQ(bench.FileText("r.json").rfind("{", 0), 0u) << bench.FileText("r.json");
  }
  {
    Bench bench;
    ASSERT_EQ(bench.Run({"2", "9600", "?", "--report=r.json"}), 0);
    EXPECT_EQ(bench.FileText("r.json").rfind("{", 0), 0u) << bench.FileText("r.json");
    size_t names = 0;
    for (const auto& entry : std::filesystem::directory_iterator(bench.Dir()))
      names += entry.path().filename().string().find("r.json") != std::string::npos;
    EXPECT_EQ(names, 1u) << "a temporary file was left beside the report";
  }
}

// The wait for DSR and CTS can take ten seconds: the trace says what it waited for and how
// the wait ended, and that the Problem box followed.
TEST(Trace, TheWaitForTheModemLinesIsNamed) {
  struct Case {
    const char* what;
    sim::ModemScript script;
    uint64_t afterUs;
    const char* key;  // typed at 1 s, or nullptr
    const char* ended;
    bool problem;
  } cases[] = {
      {"never active", sim::ModemScript::kNever, 0, nullptr,
       "wait over: the time ran out with DSR and CTS not both active", true},
      {"active after 3 s", sim::ModemScript::kActiveAfter, 3'000'000, nullptr,
       "wait over: DSR and CTS active and steady", false},
      {"a key", sim::ModemScript::kNever, 0, "x", "wait over: a key was pressed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    bench.unit.Modem().script = c.script;
    bench.unit.Modem().afterUs = c.afterUs;
    // Key times are in microseconds from the start of the bench's clock, so this key falls inside
    // the wait, which has no other way to end early when the lines never come up.
    if (c.key) bench.Keys(1'000'000, c.key);
    ASSERT_EQ(bench.Run({"2", "9600", "#", "--trace=t"}), 0);
    const std::string trace = bench.FileText("t");
    const size_t wait = trace.find("run       waiting for DSR and CTS");
    const size_t ended = trace.find(c.ended);
    ASSERT_NE(wait, std::string::npos) << trace;
    ASSERT_NE(ended, std::string::npos) << trace;
    // Both searches find the first occurrence, so this fixes the order: the wait is announced,
    // then its end is given, and the first wake-up of the unit follows that.
    EXPECT_LT(wait, ended) << trace;
    // Comparing with the flag also tests the opposite: when the lines come up in time, no Problem
    // box may be traced.
    EXPECT_EQ(Has(trace, "run       the Problem box: DSR inactive, CTS inactive"), c.problem)
        << trace;
    EXPECT_LT(ended, trace.find("cmdWake")) << trace;
  }
  // Lines up from the start: no wait, and the trace says nothing of one.
  Bench bench;
  ASSERT_EQ(bench.Run({"2", "9600", "#", "--trace=t"}), 0);
  EXPECT_FALSE(Has(bench.FileText("t"), "waiting for DSR")) << bench.FileText("t");
}

TEST(Trace, RemoteEscapeAndModemLinesAreNamed) {
  Bench bench;
  bench.unit.State().modeByte = 0x18;  // Remote Packet default
  // One run serves two checks: the mode byte makes the commands need the escape in front, and this
  // script leaves the lines half up, so the trace has to name DSR and CTS separately.
  bench.unit.Modem().script = sim::ModemScript::kDsrOnly;
  ASSERT_EQ(bench.Run({"2", "9600", "R", "--trace=t"}), 0);
  const std::string trace = bench.FileText("t");
  for (const char* part :
       {"cmd       cmdResetStatus 0x51, behind the remote escape", "the remote escape alone",
        "DSR active, CTS inactive", "cmd       cmdQueryMode 0x50, raw"})
    EXPECT_TRUE(Has(trace, part)) << part << " missing from\n" << trace;
}

TEST(Trace, AFileThatCannotBeWrittenIsABadCommandLine) {
  Bench bench;
  EXPECT_EQ(bench.Run({"2", "9600", "?", "--trace=no/such/dir/t"}), 1);
  ASSERT_EQ(bench.ErrorLines().size(), 1u);
  EXPECT_TRUE(Has(bench.ErrorLines()[0], "** cannot write the trace no/such/dir/t: "))
      << bench.ErrorLines()[0];
  EXPECT_TRUE(Has(bench.Output(), "Usage:")) << bench.Output();
  EXPECT_TRUE(bench.Wire().empty());
}

// --set: what each answer sends, and the answers that a unit cannot take.
TEST(SetOption, AnswersTheQuestionsByName) {
  // A string of one char, so that it can be joined to the literals in the table below.
  const std::string confirm(1, static_cast<char>(cmdConfirm));
  struct Case {
    const char* set;
    std::string sent;  // after the three starting queries, up to the closing command
    const char* message;
    const char* shown = nullptr;  // a question's row as the box shows it
    const char* id = "KELDRIM Vantorel V1.14";
    bool noDataOption = false;
  } cases[] = {
      {"--set=data=300,parity=8E", "\x37" + confirm, "Vantorel Defaults Set",
       "Data (9600) = 300 baud"},
      {"--set=parity=7n", "\x08" + confirm, "Vantorel Defaults Set", "Parity (8N) = 7N"},
      {"--set=pc=19200", "\x0A" + confirm + "K" + confirm + "\xFF\xFF", "Vantorel Defaults Set",
       "PC (9600) = 19200 baud"},
      {"--set=option=7", "\x0A" + confirm + "_", "Vantorel Defaults Set",
       "Data Option (8bit) = 7-bit ASCII only"},
      {"--set=option=8", "\x0A" + confirm, "Vantorel Defaults Set"},
      {"--set=mode=remote", "\x0A" + confirm + "[P", "Vantorel Defaults Set",
       "Mode (Packet) = Remote"},
      {"--set=mode=hwswflow", "\x0A" + confirm + "NZP", "Vantorel Defaults Set"},
      {"--set=mode=hwflow,data=1200", "\x22" + confirm + "NP", "Vantorel Defaults Set",
       "Mode (Packet) = HW Flow"},
      {"--set=mode=packet", "\x0A" + confirm, "Vantorel Defaults Set", "PC (9600) = 9600 baud"},
      // A unit without a data option is asked one question fewer.
      {"--set=mode=hwflow", "\x0A" + confirm + "NP", "Vantorel Defaults Set", nullptr,
       "KELDRIM Vantorel V1.14", true},
      // A refusal's reason is shown whole, inside the box's 70 columns.
      {"--set=option=7", "", "--set option: this unit reports no data option to set", nullptr,
       "KELDRIM Vantorel V1.14", true},
      {"--set=mode=remote", "", "--set mode: Remote is not a mode of version 1.13", nullptr,
       "KELDRIM Vantorel V1.13"},
      {"--set=mode=hwswflow", "\x0A" + confirm + "NZP", "Vantorel Defaults Set", nullptr,
       "KELDRIM Vantorel V1.13"},
      {"--set=mode=hwswflow", "", "--set mode: HW+SW Flow is not a mode of version 1.00", nullptr,
       "KELDRIM Vantorel V1.00"},
  };
  for (const Case& c : cases) {
    // An empty sent string marks a refusal: the answers are turned down before a single settings
    // byte goes out.
    const bool failed = c.sent.empty();
    // Both passes expect the same bytes and the same box; --strict may change the exit code and
    // nothing else. Each pass takes a fresh bench, since a successful run changes the unit's
    // settings.
    for (bool strict : {false, true}) {
      SCOPED_TRACE(std::string(c.set) + " on " + c.id + (strict ? " with --strict" : ""));
      Bench bench;
      bench.unit.State().identification = c.id;
      // A unit that does not acknowledge this query counts as having no data option, which removes
      // that question and its byte from the exchange.
      if (c.noDataOption) bench.unit.FaultSwitches().noAck.insert(cmdQueryDataOption);
      std::vector<std::string> args = {"2", "9600", "C", c.set, "--trace=t"};
      if (strict) args.push_back("--strict");
      ASSERT_EQ(bench.Run(args), strict && failed ? 4 : 0);
      const std::string pc = bench.PcBytes();
      // The part to compare is found by its borders. The data option query comes first and the
      // mode query is searched from there, so an equal byte earlier in the stream, in the wake-up
      // or the entry into command mode, is not taken for it. The answers begin right behind the
      // mode query.
      size_t at = pc.find(static_cast<char>(cmdQueryDataOption));
      ASSERT_NE(at, std::string::npos) << bench.WireText();
      at = pc.find(static_cast<char>(cmdQueryMode), at);
      ASSERT_NE(at, std::string::npos) << bench.WireText();
      // Up to the closing command and the escape in front of it (a unit now in Remote mode).
      size_t end = pc.find_last_of("AU");
      // The escape is five bytes long. For the "mode=remote" row the stream ends in "[P", the
      // escape and the closing byte, so end moves from the closing byte back to the backslash and
      // "[P" stays the last of the answers. The test for 5 keeps the subtraction from wrapping
      // around.
      if (end >= 5 && pc.compare(end - 5, 5, "\\kdrm") == 0) end -= 5;
      EXPECT_EQ(pc.substr(at + 1, end - at - 1), c.sent) << bench.WireText();
      EXPECT_TRUE(Has(bench.Output(), c.message)) << bench.Output();
      if (c.shown) {
        EXPECT_TRUE(Has(bench.Output(), c.shown)) << bench.Output();
      }
      // The error box must appear for the refusals and must be absent for the settings that were
      // accepted.
      EXPECT_EQ(Has(bench.Output(), "** Error Setting Vantorel Defaults **"), failed);
      // A refusal's reason is in the trace too, before the job's end.
      if (failed) {
        const std::string trace = bench.FileText("t");
        const size_t reason = trace.find(c.message);
        ASSERT_NE(reason, std::string::npos) << trace;
        EXPECT_LT(reason, trace.find("end ConfigureUnit: not done")) << trace;
      }
    }
  }
}

TEST(SetOption, BadNamesAndValuesAreBadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"2", "9600", "C", "--set=speed=9600"}, "unknown name \"speed\""},
      {{"2", "9600", "C", "--set=pc=38400"}, "pc=38400 is not a value of pc"},
      {{"2", "9600", "C", "--set=data=57600"}, "data=57600 is not a value of data"},
      {{"2", "9600", "C", "--set=parity=9N"}, "parity=9N is not a value of parity"},
      {{"2", "9600", "C", "--set=option=6"}, "option=6 is not a value of option"},
      {{"2", "9600", "C", "--set=mode=turbo"}, "mode=turbo is not a value of mode"},
      {{"2", "9600", "C", "--set=mode"}, "\"mode\" is not NAME=VALUE"},
      {{"2", "9600", "C", "--set=pc=9600,pc=300"}, "pc is named twice"},
      {{"2", "9600", "C", "--set="}, "no NAME=VALUE given"},
      {{"2", "9600", "?", "--set=pc=9600"}, "it needs the C action"},
      {{"2", "9600", "C", "--strict=yes"}, "--strict takes no value"},
      {{"2", "9600", "C", "--trace="}, "--trace needs a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Bench bench;
    EXPECT_EQ(bench.Run(c.args), 1);
    // The reason on standard error, the screen as a bad command line leaves it.
    ASSERT_EQ(bench.ErrorLines().size(), 1u);
    EXPECT_TRUE(Has(bench.ErrorLines()[0], c.message)) << bench.ErrorLines()[0];
    EXPECT_FALSE(Has(bench.Output(), c.message)) << bench.Output();
    EXPECT_TRUE(Has(bench.Output(), "Usage:")) << bench.Output();
    EXPECT_TRUE(bench.Wire().empty());
  }
}

// The options are not arguments of the command line proper: two of those are still needed.
TEST(RunOptions, DoNotCountAsArguments) {
  Bench bench;
  // Three words are given, but with the two options taken out "?" is the one argument left, which
  // is too few.
  EXPECT_EQ(bench.Run({"?", "--strict", "--trace=t"}), 1);
  EXPECT_TRUE(Has(bench.Output(), "Usage:"));
}

// What a report says was not done: each job with its result and reason, then a closing
// command not acknowledged.
std::string NotDone(const nlohmann::json& report) {
  std::string s;
  auto add = [&s](const std::string& part) { s += (s.empty() ? "" : "; ") + part; };
  for (const auto& job : report["jobs"])
    if (job["result"] != "done")
      add(job["job"].get<std::string>() + " " + job["result"].get<std::string>() + " (" +
          job["reason"].get<std::string>() + ")");
  if (report.contains("closing") && !report["closing"]["acknowledged"].get<bool>())
    add("closing " + report["closing"]["command"].get<std::string>() + " not acknowledged");
  return s;
}

// --strict: one run per code, each against a fault of the unit; without it the same runs end 0.
// Either way the report names what was not done and why, and the exit by its name.
TEST(StrictOption, ExitCodesTellHowTheRunWent) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int strictCode;
    // What the report of --report says went wrong: each job not done with its result and
    // reason, and a closing command not acknowledged; "" when all was done.
    const char* report;
    void (*fault)(Bench&) = nullptr;
    const char* keys = nullptr;
  } cases[] = {
      {"all done", {"2", "9600", "?", "#", "R", "G"}, 0, ""},
      {"a DSR/CTS problem is a warning",
       {"2", "9600", "?"},
       0,
       "",
       [](Bench& b) { b.unit.Modem().script = sim::ModemScript::kDsrOnly; }},
      {"unit not found",
       {"2", "9600", "?"},
       3,
       "information not reached (the unit was not found at 9600 baud)",
       [](Bench& b) { b.unit.FaultSwitches().silent = true; }},
      {"baud not found",
       {"2", "F", "?"},
       3,
       "information not reached (the unit was not found at any baud)",
       [](Bench& b) { b.unit.FaultSwitches().silent = true; }},
      {"command mode refused",
       {"2", "9600", "?"},
       3,
       "information not reached (the unit refused command mode)",
       [](Bench& b) { b.unit.FaultSwitches().noAck.insert(cmdEnterCommands); }},
      {"report cut short",
       {"2", "9600", "?"},
       4,
       "information failed (the unit stopped answering: the report is cut short)",
       [](Bench& b) { b.unit.FaultSwitches().noAck.insert(cmdQuerySerial); }},
      {"flash status Error",
       {"2", "9600", "#"},
       4,
       "flash_status failed (the flash status register did not come back)",
       [](Bench& b) { b.unit.FaultSwitches().flashSilent = true; }},
      {"Status NOT reset",
       {"2", "9600", "R"},
       4,
       "reset_status failed (the unit did not acknowledge the reset)",
       [](Bench& b) { b.unit.FaultSwitches().noAck.insert(cmdResetStatus); }},
      {"delete not confirmed",
       {"2", "9600", "D"},
       4,
       "delete failed (the unit did not confirm the delete)",
       [](Bench& b) { b.unit.FaultSwitches().noAck.insert(cmdConfirm); }},
      {"download stopped with LastError",
       {"2", "9600", "G"},
       4,
       "download failed (No ACK)",
       [](Bench& b) {
         for (int r = 1; r <= 3; ++r) b.unit.FaultSwitches().blockFaults[r] = {.noAck = true};
       }},
      {"download stopped by Esc",
       {"2", "9600", "G"},
       4,
       "download stopped (Esc)",
       [](Bench& b) { b.unit.State().data = Counting(20000); },
       "\x1b"},
      {"settings not acknowledged",
       {"2", "9600", "C", "--set=mode=hwflow"},
       4,
       "configure failed (the unit did not acknowledge the settings)",
       [](Bench& b) { b.unit.FaultSwitches().noAck.insert(cmdModeFlow); }},
      {"configuration stopped by Esc",
       {"2", "9600", "C"},
       4,
       "configure stopped (Esc at a question, or the end of the keys)",
       nullptr,
       "\x1b"},
      {"configuration ends on a failed query",
       {"2", "9600", "C"},
       4,
       "configure failed (the unit did not answer the query of its data source)",
       [](Bench& b) { b.unit.FaultSwitches().noAck.insert(cmdQueryDataSource); }},
      {"closing command not acknowledged",
       {"2", "9600", "#"},
       4,
       "closing disable_commands not acknowledged",
       [](Bench& b) { b.unit.FaultSwitches().noAck.insert(cmdDisableCommands); }},
      {"resume not acknowledged",
       {"2", "9600", "#"},
       4,
       "closing resume_flow not acknowledged",
       [](Bench& b) {
         b.unit.State().modeByte = 0x08;
         b.unit.FaultSwitches().noAck.insert(cmdResumeFlow);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool strict : {false, true}) {
      Bench bench;
      if (c.fault) c.fault(bench);
      if (c.keys) bench.Keys(12'500'000, c.keys);
      std::vector<std::string> args = c.args;
      if (strict) args.push_back("--strict");
      args.push_back("--report=r.json");
      const int code = bench.Run(args);
      EXPECT_EQ(code, strict ? c.strictCode : 0) << bench.Output();
      const auto report = nlohmann::json::parse(bench.FileText("r.json"), nullptr, false);
      ASSERT_TRUE(report.is_object()) << bench.FileText("r.json");
      EXPECT_EQ(NotDone(report), c.report) << report.dump(2);
      EXPECT_EQ(report["exit"]["code"], code);
      EXPECT_EQ(report["exit"]["name"], code == 0 ? "ok" : code == 3 ? "unit_not_reached" : "job_failed");
    }
  }
}

}  // namespace
