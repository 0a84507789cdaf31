// The file layer's cases that only POSIX has: FIFOs, leases and their
// signal, file modes and users, the kernel copy, /proc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "merge/disk_file_system.h"
#include "merge/platform.h"
#include "merge/testing/test_support.h"

namespace segjoin {
namespace {

mode_t DefaultUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

class SegmentReadPosixTest : public testing::Test {
 protected:
  DiskFileSystem file_system_;
  ScopedTempDir dir_;
};

TEST_F(SegmentReadPosixTest, ThingsThatAreNoSegmentAreAbsent) {
  WriteFileOrDie(dir_.Path("empty.mp3"), "");
  std::filesystem::create_directory(dir_.Path("folder.mp3"));
  // A FIFO would block a plain open() until someone writes to it.
  ASSERT_EQ(mkfifo(dir_.Path("fifo.mp3").c_str(), 0600), 0);
  // Sparse: 2 GiB exactly is one byte too large.
  WriteFileOrDie(dir_.Path("huge.mp3"), "");
  std::filesystem::resize_file(dir_.Path("huge.mp3"), 2147483648u);

  for (const char* name :
       {"missing.mp3", "empty.mp3", "folder.mp3", "fifo.mp3", "huge.mp3"}) {
    EXPECT_EQ(file_system_.OpenSegment(dir_.Path(name)).state,
              SegmentState::kAbsent)
        << name;
  }
  EXPECT_EQ(file_system_.OpenSegment("").state, SegmentState::kAbsent);
  EXPECT_FALSE(FileExists(dir_.Path("missing.mp3")));

  std::filesystem::resize_file(dir_.Path("huge.mp3"), 2147483647u);
  EXPECT_EQ(file_system_.OpenSegment(dir_.Path("huge.mp3")).state,
            SegmentState::kPresent);
}

TEST_F(SegmentReadPosixTest, LeaseBreakSignalCannotEndTheProcess) {
  WriteFileOrDie(dir_.Path("a.mp3"), "x");
  // Opening takes the lease, whose break the signal announces.
  file_system_.OpenSegment(dir_.Path("a.mp3"));
  struct sigaction action {};
  ASSERT_EQ(sigaction(SIGIO, nullptr, &action), 0);
  EXPECT_NE(action.sa_handler, SIG_DFL);
}

struct RightsCase {
  const char* name;
  size_t size;  // 0: a directory
  SegmentState state;
};

class NoReadRightsTest : public SegmentReadPosixTest,
                         public testing::WithParamInterface<RightsCase> {};

// Runs as an ordinary user, since root reads everything.
TEST_P(NoReadRightsTest, FileThatCannotBeOpenedIsUnreadableNotAbsent) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  const std::string path = dir_.Path("a.mp3");
  if (GetParam().size == 0) {
    std::filesystem::create_directory(path);
  } else {
    WriteFileOrDie(path, PatternBytes(GetParam().size, 1));
  }
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);

  const int state = InChildProcess([&] {
    if (setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0)
      return 99;
    return static_cast<int>(file_system_.OpenSegment(path).state);
  });
  EXPECT_EQ(state, static_cast<int>(GetParam().state));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoReadRightsTest,
    testing::Values(RightsCase{"LargeEnough", 200, SegmentState::kUnreadable},
                    RightsCase{"TooShortToCount", 199, SegmentState::kAbsent},
                    RightsCase{"Directory", 0, SegmentState::kAbsent}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KernelCopyTest, SourceThatEndsEarlyGivesWhatItHas) {
  ScopedTempDir dir;
  const std::string content = PatternBytes(100'003, 4);
  WriteFileOrDie(dir.Path("from"), content);
  os::File from(open(dir.Path("from").c_str(), O_RDONLY));
  os::File to(open(dir.Path("to").c_str(), O_RDWR | O_CREAT, 0600));
  ASSERT_TRUE(from.valid() && to.valid());
  uint64_t copied = 0;
  const os::KernelCopy result =
      os::CopyInKernel(from, 3, to, 0, content.size(), copied);
  if (result == os::KernelCopy::kUnsupported)
    GTEST_SKIP() << "no kernel copy on this file system";
  EXPECT_EQ(result, os::KernelCopy::kDone);
  EXPECT_EQ(copied, content.size() - 3);
  to.Close();
  EXPECT_TRUE(ReadFileOrEmpty(dir.Path("to")) == content.substr(3));
}

// Not the 0600 of a private temporary file: the output is for the user,
// whichever way it was staged.
TEST(StagingPosixTest, OutputHasTheUsersModeNotAPrivateOne) {
  for (const bool nameless : {true, false}) {
    for (const bool kernel_copy : {true, false}) {
      SCOPED_TRACE(testing::Message() << "nameless " << nameless
                                      << ", kernel copy " << kernel_copy);
      ScopedTempDir dir;
      DiskFileSystem file_system({nameless, kernel_copy});
      auto staging = file_system.CreateStagingFile(dir.path());
      ASSERT_NE(staging, nullptr);
      ASSERT_TRUE(staging->Append("data", 4));
      ASSERT_TRUE(staging->CommitAs(dir.Path("out.mp3")));
      struct stat info {};
      ASSERT_EQ(stat(dir.Path("out.mp3").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0666, 0666 & ~DefaultUmask());
    }
  }
}

TEST(RunDirectoryTest, IsTheFolderOfTheExecutable) {
  const std::optional<std::string> run_directory = RunDirectory();
  ASSERT_TRUE(run_directory.has_value());
  ASSERT_FALSE(run_directory->empty());
  EXPECT_NE(run_directory->back(), '/');
  EXPECT_EQ(std::filesystem::path(*run_directory),
            std::filesystem::canonical("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace segjoin
