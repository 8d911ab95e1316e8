// The G action on the bench: blocks into the download file byte exact, the retry rule and its
// texts, the reasons of a stop, Esc, appending, the file's own failures, and a signal in the
// middle of a download.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "device/download.h"
#include "file_size_limit.h"
#include "job_bench.h"
#include "platform/signals.h"
#include "testkit/signals_testing.h"
#include "testkit/download_testing.h"

namespace fs = std::filesystem;

namespace {

std::string Pattern(size_t n) {
  std::string data(n, '\0');
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>((i * 31 + i / 256) & 0xFF);
  return data;
}

void Hold(Bench& bench, const std::string& data) {
  bench.unit.State().data.assign(data.begin(), data.end());
}

std::vector<std::string> DownloadBox(const std::string& bytes, const std::string& downloaded,
                                     const char* lastError = nullptr) {
  std::vector<std::string> rows{TopRow("Downloading data"), FieldRow("Bytes ", bytes),
                                FieldRow("Downloaded ", downloaded)};
  if (lastError) rows.push_back(FieldRow("Last error = ", lastError));
  rows.push_back(BottomRow());
  return rows;
}

sim::BlockFault CutAt(int byte) {
  sim::BlockFault f;
  f.cutAt = byte;
  return f;
}
sim::BlockFault NoAnswer() {
  sim::BlockFault f;
  f.noAck = true;
  return f;
}
// A Length field in place of the true one; the data runs on with it, cut where given.
sim::BlockFault Length(int length, int cutAt = -1) {
  sim::BlockFault f;
  f.length = length;
  f.cutAt = cutAt;
  return f;
}
sim::BlockFault Checksum(int sum) {
  sim::BlockFault f;
  f.checksum = sum;
  return f;
}
sim::BlockFault Sequence(int seq) {
  sim::BlockFault f;
  f.sequence = seq;
  return f;
}

struct DownloadCase {
  const char* what;
  size_t held;
  std::map<int, sim::BlockFault> faults;  // by block request, counted from 1
  const char* downloaded;
  const char* lastError;  // nullptr: the download finished
  std::string requests;   // the block requests on the wire, in order
  size_t written;         // the first bytes of the unit's data that reach the file
};

TEST(Download, RetryRuleAndItsTexts) {
  const sim::BlockFault byte10 = CutAt(3 + 10);
  const DownloadCase cases[] = {
      {"several blocks", 1000, {}, "1000", nullptr, "BDDDD", 1000},
      {"nothing held", 0, {}, "0", nullptr, "B", 0},
      {"a block of exactly 256", 256, {}, "256", nullptr, "BD", 256},
      // A repeat that succeeds is not counted.
      {"one failure, then the repeat", 1000, {{2, byte10}}, "1000", nullptr, "BDBDDD", 1000},
      {"two failures", 1000, {{2, byte10}, {3, byte10}}, "1000 (1 retry)", nullptr,
       "BDBBDDD", 1000},
      {"three failures stop the download", 1000, {{2, byte10}, {3, byte10}, {4, byte10}},
       "256 (2 retries)", "No byte 10", "BDBB", 256},
      // Retries add up over the whole download.
      {"retries over two blocks", 1000, {{2, byte10}, {3, byte10}, {5, byte10}, {6, byte10}},
       "1000 (2 retries)", nullptr, "BDBBDBBDD", 1000},
      {"the first request fails", 300, {{1, byte10}, {2, byte10}, {3, byte10}},
       "0 (2 retries)", "No byte 10", "BBB", 0},
      // Over 256 bytes: drained and refused, and LastError keeps the earlier reason.
      {"a block of 257 after a failure", 512, {{2, byte10}, {3, Length(257)}, {4, Length(257)}},
       "256 (2 retries)", "No byte 10", "BDBB", 256},
      // Read unsigned, 0x8000 is a block far over 256 bytes, never a negative one.
      {"Length 0x8000 once", 300, {{1, Length(0x8000, 3 + 300)}}, "300", nullptr, "BBDD", 300},
      // The Sequence byte only enters the checksum: any value, in any order, is accepted.
      {"any sequence byte", 1000, {{1, Sequence(0xC3)}, {2, Sequence(0x00)}, {3, Sequence(0xFF)}},
       "1000", nullptr, "BDDDD", 1000},
      {"Length 0xFFFF throughout", 300,
       {{1, Length(0xFFFF, 3 + 300)}, {2, Length(0xFFFF, 3 + 300)}, {3, Length(0xFFFF, 3 + 300)}},
       "0 (2 retries)", "", "BBB", 0},
  };
  for (const DownloadCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    std::string data = Pattern(c.held);
    Hold(bench, data);
    bench.unit.FaultSwitches().blockFaults = c.faults;
    EXPECT_EQ(RunJob(bench, DownloadData), -1);
    EXPECT_EQ(JobRows(bench), DownloadBox(std::to_string(c.held), c.downloaded, c.lastError));
    EXPECT_EQ(JobPcBytes(bench), "@" + c.requests);
    EXPECT_EQ(bench.Files(), std::vector<std::string>{"Download.raw"});
    EXPECT_EQ(bench.FileText("Download.raw"), data.substr(0, c.written));
  }
}

// Every value the progress row is drawn with, in order, as the terminal gets them.
std::vector<std::string> ProgressDrawn(const std::string& output) {
  std::vector<std::string> values;
  const std::string label = "Downloaded ";
  for (size_t at = output.find(label); at != std::string::npos; at = output.find(label, at)) {
    at += label.size();
    size_t end = output.find("  ", at);
    values.push_back(output.substr(at, end - at));
  }
  return values;
}

struct ProgressCase {
  const char* what;
  std::map<int, sim::BlockFault> faults;
  std::vector<std::string> drawn;  // before each request, then the final text
};

// The row is redrawn before every request with the bytes written so far and the failed
// repeats, so it shows what was written before the block now asked for.
TEST(Download, ProgressRowBeforeEachRequest) {
  const sim::BlockFault byte10 = CutAt(3 + 10);
  const ProgressCase cases[] = {
      {"no failures", {}, {"0", "256", "512", "600", "600"}},
      {"a block that needs both repeats",
       {{2, byte10}, {3, byte10}},
       {"0", "256", "256", "256 (1 retry)", "512 (1 retry)", "600 (1 retry)", "600 (1 retry)"}},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    Hold(bench, Pattern(600));
    bench.unit.FaultSwitches().blockFaults = c.faults;
    RunJob(bench, DownloadData);
    EXPECT_EQ(ProgressDrawn(bench.Output()), c.drawn);
  }
}

struct ReasonCase {
  sim::BlockFault fault;
  const char* lastError;
  int silenceTicks;  // how long the PC waits, after the last byte on the wire, to repeat
  int waits;         // in how many waits: each may end up to a tick short
};

// Every way a block can fail, each on all three attempts of the first block: its reason, and
// the silence after which the repeat goes out: the time-out (8 ticks for the ACK, 5 for every
// other byte) and then the drain's 5 ticks, or only the drain after a bad checksum.
TEST(Download, ReasonOfEachFailure) {
  const ReasonCase cases[] = {
      {NoAnswer(), "No ACK", 13, 2},          {CutAt(0), "No Sequence", 10, 2},
      {CutAt(1), "No MSB", 10, 2},            {CutAt(2), "No LSB", 10, 2},
      {CutAt(3), "No byte 0", 10, 2},         {CutAt(3 + 17), "No byte 17", 10, 2},
      {CutAt(3 + 99), "No byte 99", 10, 2},   {CutAt(3 + 100), "No Checksum", 10, 2},
      {Checksum(0x00), "Checksum Error Rx:00 vs C8", 5, 1},
  };
  for (const ReasonCase& c : cases) {
    SCOPED_TRACE(c.lastError);
    Bench bench;
    std::string data(100, '\x01');  // sum: 0 + 0x00 + 0x64 + 100 * 0x01 = 0xC8
    Hold(bench, data);
    bench.unit.FaultSwitches().blockFaults = {{1, c.fault}, {2, c.fault}, {3, c.fault}};
    RunJob(bench, DownloadData);
    std::vector<std::string> rows = JobRows(bench);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[2], FieldRow("Downloaded ", "0 (2 retries)"));
    EXPECT_EQ(rows[3], FieldRow("Last error = ", c.lastError));
    EXPECT_EQ(bench.FileText("Download.raw"), "");
    // A wait of n ticks lasts between n - 1 and n ticks; the repeat then takes one byte time.
    // The drain reads nothing here, so its silence adds straight on.
    const std::vector<sim::WireEntry>& wire = bench.Wire();
    size_t requests = 0, at = 0;
    for (; at < wire.size(); ++at)
      if (wire[at].fromPc && wire[at].byte == cmdRepeatBlock && ++requests == 2) break;
    ASSERT_LT(at, wire.size()) << bench.WireText();
    uint64_t silence = wire[at].atUs - wire[at - 1].atUs;
    EXPECT_GE(silence, static_cast<uint64_t>(c.silenceTicks - c.waits) * 54925u)
        << bench.WireText();
    EXPECT_LE(silence, static_cast<unsigned>(c.silenceTicks) * 54925u + 2000u) << bench.WireText();
  }
}

// A byte other than ACK in its place is "No ACK" too; the repeat goes out once the line has
// been drained (5 ticks of silence after the wrong byte).
TEST(Download, WrongByteInPlaceOfTheAck) {
  Bench bench;
  Hold(bench, Pattern(300));
  bench.unit.FaultSwitches().wrongReply = {{cmdRepeatBlock, 0x15}};
  RunJob(bench, DownloadData);
  EXPECT_EQ(JobRows(bench), DownloadBox("300", "0 (2 retries)", "No ACK"));
  EXPECT_EQ(JobPcBytes(bench), "@BBB");
  EXPECT_EQ(bench.FileText("Download.raw"), "");
  // Each repeat follows the wrong byte that answered the request before it.
  const std::vector<sim::WireEntry>& wire = bench.Wire();
  int requests = 0;
  for (size_t i = 1; i < wire.size(); ++i) {
    if (!wire[i].fromPc || wire[i].byte != cmdRepeatBlock || ++requests == 1) continue;
    EXPECT_FALSE(wire[i - 1].fromPc);
    EXPECT_EQ(wire[i - 1].byte, 0x15);
    EXPECT_GE(wire[i].atUs - wire[i - 1].atUs, 4 * 54925u) << bench.WireText();
    EXPECT_LE(wire[i].atUs - wire[i - 1].atUs, 5 * 54925u + 2000u) << bench.WireText();
  }
  EXPECT_EQ(requests, 3);
}

sim::BlockFault SpoiltAck() {
  sim::BlockFault f;
  f.ackByte = 0x15;
  return f;
}
sim::BlockFault PauseAt(int byte, uint64_t us) {
  sim::BlockFault f;
  f.pauseAt = byte;
  f.pauseUs = us;
  return f;
}

// A failed attempt whose answer goes on arriving: the repeat goes out only after the rest of
// the old block has been drained, so it reads its own answer. One such failure followed by a
// good repeat ends byte exact, without a retry text, and the unit takes the closing command.
TEST(Download, RepeatAfterTheRestOfTheOldBlock) {
  const DownloadCase cases[] = {
      {"a spoilt ACK with the whole block behind it", 1000, {{2, SpoiltAck()}}, "1000", nullptr,
       "BDBDDD", 1000},
      {"a spoilt ACK on the first request", 600, {{1, SpoiltAck()}}, "600", nullptr, "BBDDD",
       600},
      {"a 0.3 s pause after 100 data bytes", 1000, {{2, PauseAt(3 + 100, 300'000)}}, "1000",
       nullptr, "BDBDDD", 1000},
      {"a 0.3 s pause before the checksum", 1000, {{3, PauseAt(3 + 256, 300'000)}}, "1000",
       nullptr, "BDDBDD", 1000},
      {"a 0.3 s pause before the length", 600, {{1, PauseAt(1, 300'000)}}, "600", nullptr,
       "BBDDD", 600},
  };
  for (const DownloadCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    std::string data = Pattern(c.held);
    Hold(bench, data);
    bench.unit.FaultSwitches().blockFaults = c.faults;
    EXPECT_EQ(RunJob(bench, [] {
                DownloadData();
                SendCommand(cmdDisableCommands);
                EXPECT_TRUE(WaitAck());
              }),
              -1);
    EXPECT_EQ(JobRows(bench), DownloadBox(std::to_string(c.held), c.downloaded, c.lastError));
    EXPECT_EQ(JobPcBytes(bench), "@" + c.requests + "A") << bench.WireText();
    EXPECT_EQ(bench.FileText("Download.raw"), data.substr(0, c.written));
    EXPECT_FALSE(bench.unit.InCommandMode());
  }
}

// Three attempts that each time out while their answer is still coming: the download stops,
// and what the unit is still sending is drained first, so the closing command reads its own ACK.
TEST(Download, StopsAfterTheRestOfTheLastFailedBlock) {
  Bench bench;
  std::string data = Pattern(1000);
  Hold(bench, data);
  bench.unit.FaultSwitches().blockFaults = {{2, PauseAt(3 + 100, 300'000)},
                                            {3, PauseAt(3 + 100, 300'000)},
                                            {4, PauseAt(3 + 100, 300'000)}};
  bool closed = false;
  RunJob(bench, [&closed] {
    DownloadData();
    SendCommand(cmdDisableCommands);
    closed = WaitAck();
  });
  EXPECT_EQ(JobRows(bench), DownloadBox("1000", "256 (2 retries)", "No byte 100"));
  EXPECT_EQ(bench.FileText("Download.raw"), data.substr(0, 256));
  EXPECT_TRUE(closed) << bench.WireText();
  EXPECT_FALSE(bench.unit.InCommandMode());
}

TEST(Download, ChecksumErrorText) {
  Bench bench;
  Hold(bench, "\x40");  // 0 + 0x00 + 0x01 + 0x40 = 0x41
  bench.unit.FaultSwitches().blockFaults = {{1, Checksum(0x3F)}, {2, Checksum(0x3F)},
                                            {3, Checksum(0x3F)}};
  RunJob(bench, DownloadData);
  EXPECT_EQ(JobRows(bench), DownloadBox("1", "0 (2 retries)", "Checksum Error Rx:3F vs 41"));
}

TEST(Download, UsedBytesQueryFailedStillDownloads) {
  Bench bench;
  std::string data = Pattern(700);
  Hold(bench, data);
  bench.unit.FaultSwitches().noAck = {cmdQueryUsedBytes};
  RunJob(bench, DownloadData);
  EXPECT_EQ(JobRows(bench), DownloadBox("-1", "700"));
  EXPECT_EQ(bench.FileText("Download.raw"), data);
}

TEST(Download, RemotePacketFraming) {
  Bench bench;
  bench.unit.State().modeByte = 0x18;
  std::string data = Pattern(300);
  Hold(bench, data);
  RunJob(bench, DownloadData);
  EXPECT_EQ(JobRows(bench), DownloadBox("300", "300"));
  EXPECT_EQ(JobPcBytes(bench), "\\kdrm@\\kdrmB\\kdrmD\\kdrmD");
  EXPECT_EQ(bench.FileText("Download.raw"), data);
}

struct FileCase {
  const char* what;
  const char* existing;  // name of a file there before, or nullptr
  const char* before;
  size_t held;
};

// New data goes after the old, in whatever case the old file's name is written.
TEST(Download, AppendsToTheFileThere) {
  const FileCase cases[] = {
      {"absent, nothing held", nullptr, "", 0},
      {"present, nothing held", "DOWNLOAD.RAW", "old bytes", 0},
      {"present, appended", "download.raw", "old bytes", 600},
      {"absent, created", nullptr, "", 600},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    std::string data = Pattern(c.held);
    Hold(bench, data);
    if (c.existing) std::ofstream(c.existing, std::ios::binary) << c.before;
    RunJob(bench, DownloadData);
    const char* name = c.existing ? c.existing : "Download.raw";
    EXPECT_EQ(bench.Files(), std::vector<std::string>{name});
    EXPECT_EQ(bench.FileText(name), c.before + data);
    EXPECT_EQ(JobRows(bench), DownloadBox(std::to_string(c.held), std::to_string(c.held)));
  }
}

TEST(Download, EscBeforeTheFirstRequest) {
  Bench bench;
  Hold(bench, Pattern(600));
  bench.Keys(0, "\x1b");
  RunJob(bench, DownloadData);
  EXPECT_EQ(JobRows(bench), DownloadBox("600", "0", ""));
  EXPECT_EQ(JobPcBytes(bench), "@");
  EXPECT_EQ(bench.FileText("Download.raw"), "");
}

// Esc is seen between blocks: the block under way is finished and kept. The Esc is read at
// the test after that block, as a terminal gives it, and stops the next request also while
// the keyboard stays open (a key much later), where only its pause can decide it.
TEST(Download, EscBetweenBlocks) {
  for (bool keyboardOpen : {false, true}) {
    SCOPED_TRACE(keyboardOpen ? "keyboard still open" : "keyboard at its end");
    Bench bench;
    std::string data = Pattern(2000);
    Hold(bench, data);
    bench.Keys(600'000, "\x1b");  // at 9600 baud a block takes about 272 ms
    if (keyboardOpen) bench.Keys(1'000'000'000, "x");
    RunJob(bench, DownloadData);
    std::vector<std::string> rows = JobRows(bench);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[2], FieldRow("Downloaded ", "768"));
    EXPECT_EQ(rows[3], FieldRow("Last error = ", ""));
    EXPECT_EQ(JobPcBytes(bench), "@BDD");
    EXPECT_EQ(bench.FileText("Download.raw"), data.substr(0, 768));
  }
}

// LastError holds the reason of the last failed attempt even when a repeat then succeeded:
// Esc after a recovered failure shows that reason.
TEST(Download, EscAfterARecoveredFailure) {
  Bench bench;
  std::string data = Pattern(2000);
  Hold(bench, data);
  bench.unit.FaultSwitches().blockFaults = {{2, CutAt(3 + 10)}};
  bench.Keys(1'400'000, "\x1b");  // the repeat came after a drain of 5 ticks
  RunJob(bench, DownloadData);
  std::vector<std::string> rows = JobRows(bench);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[2], FieldRow("Downloaded ", "1024"));
  EXPECT_EQ(rows[3], FieldRow("Last error = ", "No byte 10"));
  EXPECT_EQ(JobPcBytes(bench), "@BDBDD");
  EXPECT_EQ(bench.FileText("Download.raw"), data.substr(0, 1024));
}

// Keys other than Esc are taken and dropped: the download goes on to its end.
TEST(Download, OtherKeysAreDropped) {
  Bench bench;
  std::string data = Pattern(2000);
  Hold(bench, data);
  bench.Keys(300'000, "x");
  bench.Keys(600'000, "\x1b[A");  // an arrow key: an extended key of two codes
  bench.Keys(900'000, "\r");
  RunJob(bench, DownloadData);
  EXPECT_EQ(JobRows(bench), DownloadBox("2000", "2000"));
  EXPECT_EQ(bench.FileText("Download.raw"), data);
}

// The file cannot be had: the reason is shown and no block is asked for. Whatever a link
// points to is left alone; a FIFO is not waited on.
TEST(Download, FileThatCannotBeOpened) {
  struct Case {
    const char* what;
    void (*prepare)();
    const char* reason;
  } cases[] = {
      {"a directory", [] { fs::create_directory("Download.raw"); }, "Download.raw is a directory"},
      {"a link to another file",
       [] {
         std::ofstream("theirs", std::ios::binary) << "theirs";
         fs::create_symlink("theirs", "download.raw");
       },
       "download.raw is a symbolic link"},
      {"a FIFO", [] { ASSERT_EQ(mkfifo("DOWNLOAD.RAW", 0600), 0); }, "DOWNLOAD.RAW is a FIFO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    Hold(bench, Pattern(600));
    c.prepare();
    EXPECT_EQ(RunJob(bench, DownloadData), -1);
    EXPECT_EQ(JobRows(bench),
              (std::vector<std::string>{TopRow("Downloading data"), FieldRow("Bytes ", "600"),
                                        FieldRow("File : ", c.reason), BottomRow()}));
    EXPECT_EQ(JobPcBytes(bench), "@");
    if (fs::exists("theirs")) {
      EXPECT_EQ(bench.FileText("theirs"), "theirs");
    }
  }
}

// Another run is downloading into the file: refused, nothing asked for, its file untouched.
TEST(Download, FileAnotherRunHolds) {
  Bench bench;
  Hold(bench, Pattern(600));
  std::ofstream("Download.raw", std::ios::binary) << "theirs";
  int other = open("Download.raw", O_WRONLY | O_APPEND);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(RunJob(bench, DownloadData), -1);
  close(other);
  EXPECT_EQ(JobRows(bench),
            (std::vector<std::string>{TopRow("Downloading data"), FieldRow("Bytes ", "600"),
                                      FieldRow("File : ", "Download.raw is in use by another run"),
                                      BottomRow()}));
  EXPECT_EQ(JobPcBytes(bench), "@");
  EXPECT_EQ(bench.FileText("Download.raw"), "theirs");
}

// A write the system refuses (the size limit stands in for a full disk) stops the download
// with its reason; no further block is asked for, the file keeps only whole blocks, and the
// count shows only what is on the disk.
TEST(Download, WriteFailureStops) {
  struct Case {
    const char* what;
    const char* before;
    rlim_t limit;
    const char* downloaded;
    std::string requests;
    size_t written;
  } cases[] = {
      {"the ninth block cut", "", 8 * 256 + 100, "2048", "B" + std::string(8, 'D'), 2048},
      {"appended, the second block cut", "old:", 4 + 256 + 10, "256", "BD", 256},
      {"the first block refused", "old:", 4, "0", "B", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    std::string data = Pattern(4000);
    Hold(bench, data);
    if (*c.before) std::ofstream("Download.raw", std::ios::binary) << c.before;
    {
      FileSizeLimit limit(c.limit);
      RunJob(bench, DownloadData);
    }
    EXPECT_EQ(JobRows(bench), DownloadBox("4000", c.downloaded,
                                          "cannot write Download.raw: File too large"));
    EXPECT_EQ(JobPcBytes(bench), "@" + c.requests);
    EXPECT_EQ(bench.FileText("Download.raw"), c.before + data.substr(0, c.written));
  }
}

// A unit that never stops handing out blocks: once more has arrived than a unit can hold (a
// smaller limit here, set through the test kit), the download stops with its own reason and
// the block that went over is not written. A unit holding exactly the limit finishes.
TEST(Download, MoreDataThanAUnitCanHold) {
  struct Case {
    const char* what;
    size_t held;
    int32_t limit;
    const char* downloaded;
    const char* lastError;
    std::string requests;
    size_t written;
  } cases[] = {
      {"endless unit", 100'000, 1000, "768", "More data than a unit can hold", "BDDD", 768},
      {"over by one byte", 1001, 1000, "768", "More data than a unit can hold", "BDDD", 768},
      {"exactly the limit", 1000, 1000, "1000", nullptr, "BDDDD", 1000},
      {"a limit at a block's end", 100'000, 512, "512", "More data than a unit can hold", "BDD",
       512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    std::string data = Pattern(c.held);
    Hold(bench, data);
    SetDownloadByteLimitForTest(c.limit);
    RunJob(bench, DownloadData);
    EXPECT_EQ(JobRows(bench), DownloadBox(std::to_string(c.held), c.downloaded, c.lastError));
    EXPECT_EQ(JobPcBytes(bench), "@" + c.requests);
    EXPECT_EQ(bench.FileText("Download.raw"), data.substr(0, c.written));
  }
}

// The rule at full size, as a figure rather than a suite test (it moves 16 MiB through the
// bench): an endless unit is stopped at the unit's capacity, with the file holding every
// block before the one that went over. Run it with
//   build/vtset_tests --gtest_also_run_disabled_tests
//     --gtest_filter=Download.DISABLED_FullSizeEndlessUnit
TEST(Download, DISABLED_FullSizeEndlessUnit) {
  Bench bench;
  const size_t held = static_cast<size_t>(kUnitCapacityBytes) + 1 + 4 * 256;
  bench.unit.State().data.assign(held, 0x5A);
  auto start = std::chrono::steady_clock::now();
  RunJob(bench, DownloadData);
  double realSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const size_t accepted = static_cast<size_t>(kUnitCapacityBytes) / 256 * 256;  // 65,535 blocks
  std::vector<std::string> rows = JobRows(bench);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[2], FieldRow("Downloaded ", std::to_string(accepted)));
  EXPECT_EQ(rows[3], FieldRow("Last error = ", "More data than a unit can hold"));
  EXPECT_EQ(fs::file_size("Download.raw"), accepted);
  std::printf("endless unit: stopped after %zu bytes (%zu blocks) on the disk; the unit held "
              "%zu; %.0f s of line time at 9600 baud, %.1f s to run on the bench\n",
              accepted, accepted / 256, held, static_cast<double>(bench.NowUs()) / 1e6,
              realSeconds);
}

// Raises a signal at a moment of virtual time, as a SIGTERM arriving then would.
class SignalAt : public platform::VirtualTime::Actor {
 public:
  explicit SignalAt(uint64_t atUs) : at_(atUs) {}
  uint64_t NextEventUs() override { return done_ ? platform::kForever : at_; }
  void RunUntil(uint64_t nowUs) override {
    if (done_ || nowUs < at_) return;
    done_ = true;
    platform::RaiseSignalForTest(SIGTERM);
  }

 private:
  uint64_t at_;
  bool done_ = false;
};

// A signal halts the program from its idle wait, inside a block; the file then holds exactly
// the blocks accepted before it, never part of the one under way.
TEST(Download, SignalLeavesTheAcceptedBlocks) {
  for (uint64_t at : {1'500'000u, 2'000'000u, 3'400'000u}) {
    SCOPED_TRACE(at);
    Bench bench;
    std::string data = Pattern(10'000);
    Hold(bench, data);
    SignalAt signal(at);
    bench.time.AddActor(&signal);
    EXPECT_EQ(RunJob(bench, DownloadData), 128 + SIGTERM);
    bench.time.RemoveActor(&signal);
    std::string pc = JobPcBytes(bench);
    size_t accepted = static_cast<size_t>(std::count(pc.begin(), pc.end(), 'D'));
    EXPECT_GE(accepted, 5u);
    EXPECT_EQ(bench.FileText("Download.raw"), data.substr(0, accepted * 256));
  }
}

}  // namespace
