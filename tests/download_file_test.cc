// The download file: which file is written, appending, the system's reasons on failure, and
// what the exit procedure leaves on disk after a halt.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/download_file.h"
#include "platform/exit_chain.h"
#include "testkit/download_file_testing.h"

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
    platform::SetHaltHandler(nullptr);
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

// Bytes stay in the buffer until it would overflow; then the buffer goes out whole, and the
// new bytes start the next one.
TEST_F(DownloadFileTest, WritesThroughBuffer) {
  std::string error;
  ASSERT_TRUE(platform::DownloadFileOpen(&error));
  std::string block(256, 'x');
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(Write(block));
  EXPECT_EQ(fs::file_size("Download.raw"), 0u);  // 2048 bytes held
  ASSERT_TRUE(Write("y"));
  EXPECT_EQ(fs::file_size("Download.raw"), 2048u);
  ASSERT_TRUE(platform::DownloadFileClose(&error));
  EXPECT_EQ(Read("Download.raw"), std::string(2048, 'x') + "y");
}

struct OpenFailure {
  const char* what;
  void (*prepare)();
  const char* error;
};

TEST_F(DownloadFileTest, OpenFailuresGiveTheSystemsReason) {
  const OpenFailure cases[] = {
      {"a directory holds the name", [] { fs::create_directory("download.raw"); },
       "cannot open download.raw: Is a directory"},
      // The current directory is gone: nothing can be created in it, even by root.
      {"the directory was removed", [] { fs::remove(fs::current_path()); },
       "cannot create Download.raw: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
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

// A device that takes nothing: the write that has to empty the buffer fails with the reason,
// and so does the close.
TEST_F(DownloadFileTest, WriteFailureGivesTheSystemsReason) {
  fs::create_symlink("/dev/full", "Download.raw");
  std::string error;
  ASSERT_TRUE(platform::DownloadFileOpen(&error)) << error;
  std::string block(256, 'x');
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(Write(block));
  EXPECT_FALSE(Write(block, &error));
  EXPECT_EQ(error, "cannot write Download.raw: No space left on device");
  error.clear();
  EXPECT_FALSE(platform::DownloadFileClose(&error));
  EXPECT_EQ(error, "cannot write Download.raw: No space left on device");
  EXPECT_FALSE(platform::DownloadFileIsOpen());
}

// A halt while the file is open (a signal during a download) writes out what the buffer holds
// before the program ends; after a close the exit chain no longer touches the file.
TEST_F(DownloadFileTest, HaltWritesOutTheBuffer) {
  platform::SetHaltHandler([](int code) { throw Halted{code}; });
  Put("download.raw", "old:");
  std::string error;
  ASSERT_TRUE(platform::DownloadFileOpen(&error));
  ASSERT_TRUE(Write("block1"));
  ASSERT_TRUE(Write("block2"));
  EXPECT_EQ(Read("download.raw"), "old:");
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
