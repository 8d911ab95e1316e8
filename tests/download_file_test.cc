// The download file: which file is written and which spelling, appending, what is refused
// (links, directories, FIFOs, a file another run holds), the mode of a new file, each block on
// disk at once and taken back whole when it cannot go, the system's reasons, and the halt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file_size_limit.h"
#include "platform/download_file.h"
#include "platform/exit_chain.h"
#include "testkit/download_file_testing.h"
#include "testkit/exit_chain_testing.h"

namespace fs = std::filesystem;

namespace {

struct Halted {
  int code;
};

// Each test in its own empty current directory.
class DownloadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           ("vtset_dlfile_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    std::string ignored;
    platform::DownloadFileClose(&ignored);
    platform::ClearExitChain();
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  static std::string Read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Put(const std::string& name, const std::string& content) {
    std::ofstream(name, std::ios::binary) << content;
  }
  static bool Write(const std::string& bytes, std::string* error = nullptr) {
    std::string ignored;
    return platform::DownloadFileWrite(reinterpret_cast<const uint8_t*>(bytes.data()),
                                       static_cast<int>(bytes.size()), error ? error : &ignored);
  }
  fs::path old_, dir_;
};

TEST_F(DownloadFileTest, CreatesDownloadRawWhenNoneExists) {
  std::string error;
  ASSERT_TRUE(platform::DownloadFileOpen(&error)) << error;
  EXPECT_TRUE(platform::DownloadFileIsOpen());
  ASSERT_TRUE(Write("abc"));
  ASSERT_TRUE(platform::DownloadFileClose(&error)) << error;
  EXPECT_EQ(Read("Download.raw"), "abc");
  EXPECT_FALSE(platform::DownloadFileIsOpen());
}

// An existing file is found whatever the case of its name, and appended to.
TEST_F(DownloadFileTest, AppendsToExistingFileInAnyCase) {
  for (const char* name : {"download.raw", "DOWNLOAD.RAW", "Download.raw", "dOwNlOaD.rAw"}) {
    SCOPED_TRACE(name);
    Put(name, "old:");
    std::string error;
    ASSERT_TRUE(platform::DownloadFileOpen(&error)) << error;
    ASSERT_TRUE(Write("new"));
    ASSERT_TRUE(platform::DownloadFileClose(&error)) << error;
    EXPECT_EQ(Read(name), "old:new");
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
    fs::remove(name);
  }
}

// With several spellings there, the choice does not hang on the directory's order:
// "Download.raw", then "DOWNLOAD.RAW", then "download.raw", then the others in byte order. The
// first that is there is the file, whatever it is: a directory chosen is refused, never
// passed over for another spelling.
TEST_F(DownloadFileTest, ChoosesAmongSpellingsInAFixedOrder) {
  struct Case {
    std::vector<const char*> files;
    std::vector<const char*> dirs;
    const char* chosen;  // the file appended to, or nullptr when refused
    const char* error = "";
  } cases[] = {
      {{"DOWNLOAD.RAW", "download.raw", "Download.raw"}, {}, "Download.raw"},
      {{"download.raw", "Download.raw", "DOWNLOAD.RAW"}, {}, "Download.raw"},
      {{"download.raw", "DOWNLOAD.RAW"}, {}, "DOWNLOAD.RAW"},
      {{"dOwNlOaD.rAw", "download.raw", "DOWNLOAD.raw"}, {}, "download.raw"},
      {{"dOwNlOaD.rAw", "downLOAD.RAW", "DOWNload.raw"}, {}, "DOWNload.raw"},
      {{"Download.raw"}, {"DOWNLOAD.RAW"}, "Download.raw"},
      {{"download.raw"}, {"DOWNLOAD.RAW"}, nullptr, "DOWNLOAD.RAW is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen ? c.chosen : c.error);
    for (const char* dir : c.dirs) fs::create_directory(dir);
    for (const char* name : c.files) Put(name, std::string(name) + ":");
    std::string error;
    ASSERT_EQ(platform::DownloadFileOpen(&error), c.chosen != nullptr) << error;
    if (c.chosen) {
      ASSERT_TRUE(Write("new"));
      ASSERT_TRUE(platform::DownloadFileClose(&error)) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    for (const char* name : c.files) {
      std::string expect = std::string(name) + ":";
      if (c.chosen && std::string(name) == c.chosen) expect += "new";
      EXPECT_EQ(Read(name), expect) << name;
    }
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
  }
}

// Each block reaches the file as it is handed over: nothing waits in a buffer for a kill to
// lose.
TEST_F(DownloadFileTest, EachBlockIsInTheFileAtOnce) {
  std::string error;
  ASSERT_TRUE(platform::DownloadFileOpen(&error));
  std::string block(256, 'x');
  for (uintmax_t i = 1; i <= 9; ++i) {
    ASSERT_TRUE(Write(block));
    EXPECT_EQ(fs::file_size("Download.raw"), i * 256);
  }
  ASSERT_TRUE(Write("y"));
  EXPECT_EQ(Read("Download.raw"), std::string(9 * 256, 'x') + "y");
  ASSERT_TRUE(platform::DownloadFileClose(&error));
  EXPECT_EQ(Read("Download.raw"), std::string(9 * 256, 'x') + "y");
}

// A name that is not a regular file is refused with its reason, and nothing is written
// anywhere: a link is never followed (not even to a file the user may write), a FIFO never
// waited on.
TEST_F(DownloadFileTest, RefusesWhatIsNotARegularFile) {
  struct Case {
    const char* what;
    void (*prepare)();
    const char* error;
  } cases[] = {
      {"a link to a file",
       [] {
         fs::create_directory("elsewhere");
         Put("elsewhere/theirs", "theirs");
         fs::create_symlink("elsewhere/theirs", "download.raw");
       },
       "download.raw is a symbolic link"},
      {"a link to nowhere",
       [] {
         fs::create_directory("elsewhere");
         fs::create_symlink("elsewhere/theirs", "Download.raw");
       },
       "Download.raw is a symbolic link"},
      {"a directory", [] { fs::create_directory("DOWNLOAD.RAW"); }, "DOWNLOAD.RAW is a directory"},
      {"a FIFO", [] { ASSERT_EQ(mkfifo("download.raw", 0600), 0); }, "download.raw is a FIFO"},
      {"a socket",
       [] {
         int s = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::strcpy(addr.sun_path, "Download.raw");
         ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         close(s);
       },
       "Download.raw is a socket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    bool hadTheirs = fs::exists("elsewhere/theirs");
    std::string error;
    EXPECT_FALSE(platform::DownloadFileOpen(&error));
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(platform::DownloadFileIsOpen());
    // A file behind a link is left as it was, and none is made there.
    if (hadTheirs) {
      EXPECT_EQ(Read("elsewhere/theirs"), "theirs");
    }
    if (fs::exists("elsewhere")) {
      EXPECT_EQ(fs::exists("elsewhere/theirs"), hadTheirs);
    }
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
  }
}

// A new file gets the usual mode for data, narrowed by the user's umask.
TEST_F(DownloadFileTest, ANewFileTakesTheUsersUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{027}, mode_t{002}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    mode_t old = umask(mask);
    std::string error;
    bool opened = platform::DownloadFileOpen(&error);
    umask(old);
    ASSERT_TRUE(opened) << error;
    ASSERT_TRUE(platform::DownloadFileClose(&error));
    struct stat st;
    ASSERT_EQ(stat("Download.raw", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    fs::remove("Download.raw");
  }
}

// One download per file: while one run holds the file, another is refused with the reason
// and writes nothing; once it is let go the file can be had again. The lock is held for the
// whole run.
TEST_F(DownloadFileTest, AFileAnotherRunHoldsIsRefused) {
  for (const char* name : {"download.raw", "Download.raw"}) {
    SCOPED_TRACE(name);
    Put(name, "theirs:");
    int other = open(name, O_WRONLY | O_APPEND);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    std::string error;
    EXPECT_FALSE(platform::DownloadFileOpen(&error));
    EXPECT_EQ(error, std::string(name) + " is in use by another run");
    close(other);
    EXPECT_FALSE(platform::DownloadFileIsOpen());  // the refused open left nothing open
    ASSERT_TRUE(platform::DownloadFileOpen(&error)) << error;
    int again = open(name, O_WRONLY | O_APPEND);
    ASSERT_GE(again, 0);
    EXPECT_NE(flock(again, LOCK_EX | LOCK_NB), 0);  // held while open
    close(again);
    ASSERT_TRUE(Write("ours"));
    ASSERT_TRUE(platform::DownloadFileClose(&error));
    EXPECT_EQ(Read(name), "theirs:ours");
    fs::remove(name);
  }
}

struct OpenFailure {
  const char* what;
  void (*prepare)();
  const char* error;
};

TEST_F(DownloadFileTest, OpenFailuresGiveTheSystemsReason) {
  const OpenFailure cases[] = {
      {"a directory holds the name", [] { fs::create_directory("download.raw"); },
       "download.raw is a directory"},
      {"a file the user may not write",
       [] {
         Put("Download.raw", "");
         fs::permissions("Download.raw", fs::perms::owner_read);
       },
       geteuid() == 0 ? nullptr : "cannot open Download.raw: Permission denied"},
      // The current directory is gone: nothing can be created in it, even by root.
      {"the directory was removed", [] { fs::remove(fs::current_path()); },
       "cannot create Download.raw: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.error == nullptr) continue;  // root may write any file
    c.prepare();
    std::string error;
    EXPECT_FALSE(platform::DownloadFileOpen(&error));
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(platform::DownloadFileIsOpen());
    fs::current_path(old_);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
}

// The file may grow no further (the size limit stands in for a full disk): a block that
// does not go whole is taken back whole, with the system's reason, and the file keeps exactly
// the blocks written before it. Later blocks fail the same way; the close still works.
TEST_F(DownloadFileTest, AFailedWriteTakesTheBlockBack) {
  struct Case {
    const char* what;
    const char* before;
    rlim_t limit;
    size_t fits;  // blocks of 256 that go
  } cases[] = {
      {"new file, the third block cut", "", 600, 2},
      {"appended, the second block cut", "old:", 4 + 256 + 100, 1},
      {"appended, the first block cut", "old:", 4 + 10, 0},
      {"the limit at a block's end", "", 512, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (*c.before) Put("Download.raw", c.before);
    std::string error;
    ASSERT_TRUE(platform::DownloadFileOpen(&error)) << error;
    std::string expect = c.before;
    {
      FileSizeLimit limit(c.limit);
      for (size_t i = 0; i < c.fits; ++i) {
        std::string block(256, static_cast<char>('a' + i));
        ASSERT_TRUE(Write(block));
        expect += block;
      }
      for (int i = 0; i < 2; ++i) {
        error.clear();
        EXPECT_FALSE(Write(std::string(256, 'z'), &error));
        EXPECT_EQ(error, "cannot write Download.raw: File too large");
        EXPECT_EQ(Read("Download.raw"), expect);
      }
    }
    EXPECT_TRUE(platform::DownloadFileClose(&error)) << error;
    EXPECT_EQ(Read("Download.raw"), expect);
    fs::remove("Download.raw");
  }
}

// A halt while the file is open (a signal during a download) closes it with every block in
// it; after a close the exit chain no longer touches the file.
TEST_F(DownloadFileTest, HaltClosesTheFileWithItsBlocks) {
  platform::ScopedHaltHandler haltHandler([](int code) { throw Halted{code}; });
  Put("download.raw", "old:");
  std::string error;
  ASSERT_TRUE(platform::DownloadFileOpen(&error));
  ASSERT_TRUE(Write("block1"));
  ASSERT_TRUE(Write("block2"));
  EXPECT_EQ(Read("download.raw"), "old:block1block2");
  try {
    platform::Halt(143);
    FAIL() << "Halt returned";
  } catch (const Halted& h) {
    EXPECT_EQ(h.code, 143);
  }
  EXPECT_EQ(Read("download.raw"), "old:block1block2");
  EXPECT_FALSE(platform::DownloadFileIsOpen());

  ASSERT_TRUE(platform::DownloadFileOpen(&error));
  ASSERT_TRUE(Write("more"));
  ASSERT_TRUE(platform::DownloadFileClose(&error));
  int ran = 0;
  platform::AddExitProc([&ran] { ++ran; });
  try {
    platform::Halt(0);
  } catch (const Halted&) {
  }
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(Read("download.raw"), "old:block1block2more");
}

}  // namespace
