#include "merge/disk_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "merge/live_staging.h"
#include "merge/naming.h"
#include "merge/platform.h"
#include "merge/test_support.h"

namespace segjoin {
namespace {

mode_t DefaultUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Runs `body` in a child process and returns its exit code; -1 if it did not
// exit normally.
int InChildProcess(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

bool HasStagingFile(const ScopedTempDir& dir) {
  for (const std::string& name : dir.List())
    if (IsStagingFileName(name)) return true;
  return false;
}

class SegmentReadTest : public testing::Test {
 protected:
  // The whole segment as read through the file layer, or "" if absent.
  std::string Read(const std::string& path) {
    OpenedSegment segment = file_system_.OpenSegment(path);
    if (segment.state != SegmentState::kPresent) return "";
    std::string content(segment.file->size() + 10, '\0');
    const std::optional<size_t> got =
        segment.file->ReadAt(0, content.data(), content.size());
    if (!got) return "read failed";
    content.resize(*got);
    return content;
  }
  DiskFileSystem file_system_;
  ScopedTempDir dir_;
};

TEST_F(SegmentReadTest, ReadsWithinItsSize) {
  const std::string content = PatternBytes(3 << 20, 1);
  WriteFileOrDie(dir_.Path("a.mp3"), content);
  OpenedSegment segment = file_system_.OpenSegment(dir_.Path("a.mp3"));
  ASSERT_EQ(segment.state, SegmentState::kPresent);
  EXPECT_EQ(segment.file->size(), content.size());
  char tail[16];
  EXPECT_EQ(segment.file->ReadAt(content.size() - 3, tail, sizeof tail), 3u);
  EXPECT_EQ(std::string(tail, 3), content.substr(content.size() - 3));
  EXPECT_EQ(segment.file->ReadAt(content.size(), tail, sizeof tail), 0u);
  segment.file.reset();
  EXPECT_TRUE(Read(dir_.Path("a.mp3")) == content);
}

TEST_F(SegmentReadTest, ThingsThatAreNoSegmentAreAbsent) {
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

TEST_F(SegmentReadTest, FileOpenForWritingIsAbsentUntilClosed) {
  WriteFileOrDie(dir_.Path("a.mp3"), "recording");
  const int writer = open(dir_.Path("a.mp3").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(file_system_.OpenSegment(dir_.Path("a.mp3")).state,
            SegmentState::kAbsent);
  close(writer);
  EXPECT_EQ(Read(dir_.Path("a.mp3")), "recording");
}

TEST_F(SegmentReadTest, LeaseBreakSignalCannotEndTheProcess) {
  WriteFileOrDie(dir_.Path("a.mp3"), "x");
  Read(dir_.Path("a.mp3"));
  struct sigaction action {};
  ASSERT_EQ(sigaction(SIGIO, nullptr, &action), 0);
  EXPECT_NE(action.sa_handler, SIG_DFL);
}

struct RightsCase {
  const char* name;
  size_t size;  // 0: a directory
  SegmentState state;
};

class NoReadRightsTest : public SegmentReadTest,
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

// Every way of staging gives the same files: without a name or under a
// hidden one (as on exFAT cards), copied by the kernel or by the process.
struct Layer {
  const char* name;
  DiskFileSystem::Options options;
};

class StagingTest : public testing::TestWithParam<Layer> {
 protected:
  DiskFileSystem file_system_{GetParam().options};
  ScopedTempDir dir_;
};

TEST_P(StagingTest, AppearsOnlyWhenCommitted) {
  WriteFileOrDie(dir_.Path("out.mp3"), "earlier");
  const std::string segment = PatternBytes((2 << 20) + 7, 2);
  WriteFileOrDie(dir_.Path("seg.mp3"), segment);
  OpenedSegment opened = file_system_.OpenSegment(dir_.Path("seg.mp3"));
  ASSERT_EQ(opened.state, SegmentState::kPresent);
  auto chunk = file_system_.CreateStagingFile(dir_.path());
  auto staging = file_system_.CreateStagingFile(dir_.path());
  ASSERT_NE(chunk, nullptr);
  ASSERT_NE(staging, nullptr);
  ASSERT_TRUE(chunk->Append("chunk", 5));

  ASSERT_TRUE(staging->Append("head", 4));
  uint64_t copied = 0;
  ASSERT_EQ(staging->AppendFrom(*opened.file, 5, segment.size(), copied),
            CopyStatus::kOk);
  EXPECT_EQ(copied, segment.size() - 5);
  ASSERT_TRUE(chunk->Flush());
  ASSERT_TRUE(staging->AppendPartOf(*chunk, 1, 4));
  ASSERT_TRUE(staging->WriteAt(0, "HE", 2));
  EXPECT_FALSE(staging->WriteAt(staging->size() - 1, "xx", 2));
  EXPECT_EQ(staging->size(), 4 + segment.size() - 5 + 4);
  EXPECT_EQ(ReadFileOrEmpty(dir_.Path("out.mp3")), "earlier");

  ASSERT_TRUE(staging->CommitAs(dir_.Path("out.mp3")));
  staging.reset();
  chunk.reset();

  EXPECT_TRUE(ReadFileOrEmpty(dir_.Path("out.mp3")) ==
              "HEad" + segment.substr(5) + "hunk");
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"out.mp3", "seg.mp3"}));
  // Not the 0600 of a private temporary file: the output is for the user.
  struct stat info {};
  ASSERT_EQ(stat(dir_.Path("out.mp3").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0666, 0666 & ~DefaultUmask());
}

TEST_P(StagingTest, DroppedLeavesNothing) {
  auto staging = file_system_.CreateStagingFile(dir_.path());
  ASSERT_NE(staging, nullptr);
  ASSERT_TRUE(staging->Append(PatternBytes(2 << 20, 3).data(), 2 << 20));
  staging.reset();
  EXPECT_TRUE(dir_.List().empty());
}

TEST_P(StagingTest, KilledJobsFilesGoWithTheNextCleanUp) {
  // Ends the way kill -9 ends a job: no destructors, no handlers.
  ASSERT_EQ(InChildProcess([&] {
              auto staging = file_system_.CreateStagingFile(dir_.path());
              return staging && staging->Append(PatternBytes(1 << 20, 3).data(),
                                                1 << 20)
                         ? 0
                         : 1;
            }),
            0);
  file_system_.RemoveAbandonedStagingFiles(dir_.path());
  EXPECT_TRUE(dir_.List().empty());
}

TEST_P(StagingTest, LiveJobsFilesSurviveAnotherJobsCleanUp) {
  auto staging = file_system_.CreateStagingFile(dir_.path());
  ASSERT_NE(staging, nullptr);
  ASSERT_TRUE(staging->Append("live", 4));
  // Another process cleans up, as a second job in the folder would.
  ASSERT_EQ(InChildProcess([&] {
              DiskFileSystem().RemoveAbandonedStagingFiles(dir_.path());
              return 0;
            }),
            0);
  ASSERT_TRUE(staging->CommitAs(dir_.Path("out.mp3")));
  EXPECT_EQ(ReadFileOrEmpty(dir_.Path("out.mp3")), "live");
}

TEST_P(StagingTest, ShutdownRemovesLiveFilesAndRefusesNewOnes) {
  // In a child: shutting down is for good.
  const int code = InChildProcess([&] {
    auto staging = file_system_.CreateStagingFile(dir_.path());
    if (!staging || !staging->Append("data", 4)) return 1;
    RemoveLiveStagingFiles();
    if (HasStagingFile(dir_)) return 2;
    if (file_system_.CreateStagingFile(dir_.path()) != nullptr) return 3;
    return 0;  // like a closed window: the staging file is never dropped
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(dir_.List().empty());
}

TEST_P(StagingTest, InMissingDirectoryFails) {
  EXPECT_EQ(file_system_.CreateStagingFile(dir_.Path("missing")), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Layers, StagingTest,
    testing::Values(Layer{"Nameless", {true, true}},
                    Layer{"Named", {false, true}},
                    Layer{"NamelessThroughProcess", {true, false}},
                    Layer{"NamedThroughProcess", {false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SameDirectoryTest, ComparesFoldersNotSpellings) {
  ScopedTempDir dir;
  std::filesystem::create_directory(dir.Path("sub"));
  DiskFileSystem file_system;
  EXPECT_TRUE(file_system.SameDirectory(dir.Path("sub/.."), dir.path()));
  EXPECT_TRUE(file_system.SameDirectory(dir.Path("."), dir.path()));
  EXPECT_FALSE(file_system.SameDirectory(dir.Path("sub"), dir.path()));
  EXPECT_FALSE(file_system.SameDirectory(dir.Path("missing"), dir.path()));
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
