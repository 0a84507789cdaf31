/*
 * Tests DiskFileSystem on the real disk inside a fresh ScopedTempDir per case. It covers reading a
 * segment within the size taken at open, a file held for writing ending the series, and staging
 * files that appear only when committed. It also covers clean-up of staging files that killed jobs
 * leave versus those of live jobs, folder comparison and prefix listing. StagingTest runs every
 * case once per staging layer. Cases needing a second process run it through InChildProcess and
 * are skipped where kCanFork is false.
 */
#include "merge/disk_file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "merge/live_staging.h"
#include "merge/naming.h"
#include "merge/platform.h"
#include "merge/testing/test_support.h"

namespace segjoin {
namespace {

// Printed when a case that needs a child process is skipped.
constexpr const char* kNoForkReason =
    "Windows has no fork; KilledJobWin32Test runs a second program instead";

// Used inside the child to check that RemoveLiveStagingFiles left no staging name in the folder.
bool HasStagingFile(const ScopedTempDir& dir) {
  for (const std::string& name : dir.List())
    if (IsStagingFileName(name)) return true;
  return false;
}

class SegmentReadTest : public testing::Test {
 protected:
  // Reads through the fixture's own file system, so the comparison covers OpenSegment and ReadAt
  // together.
  std::string Read(const std::string& path) {
    return ReadSegment(file_system_, path);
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
  // A 16-byte read starting 3 bytes before the end returns 3: the count is clipped to the size
  // taken at open.
  EXPECT_EQ(segment.file->ReadAt(content.size() - 3, tail, sizeof tail), 3u);
  EXPECT_EQ(std::string(tail, 3), content.substr(content.size() - 3));
  // A read exactly at the end gives 0, not a failure.
  EXPECT_EQ(segment.file->ReadAt(content.size(), tail, sizeof tail), 0u);
  // Releases the open segment before the same path is read again.
  segment.file.reset();
  EXPECT_TRUE(Read(dir_.Path("a.mp3")) == content);
}

TEST_F(SegmentReadTest, FileOpenForWritingIsAbsentUntilClosed) {
  WriteFileOrDie(dir_.Path("a.mp3"), "recording");
  // While this writer holds the file, OpenSegment reports kEndsSeries; after Close the full
  // content reads back.
  os::File writer = OpenAsRecorder(dir_.Path("a.mp3"));
  ASSERT_TRUE(writer.valid());
  EXPECT_EQ(file_system_.OpenSegment(dir_.Path("a.mp3")).state,
            SegmentState::kEndsSeries);
  writer.Close();
  EXPECT_EQ(Read(dir_.Path("a.mp3")), "recording");
}

// Every way of staging gives the same files: without a name or under a
// hidden one (as on exFAT cards), copied by the kernel or by the process.
struct Layer {
  const char* name;
  // The instantiation below sets its two flags for each of the four layers.
  DiskFileSystem::Options options;
};

class StagingTest : public testing::TestWithParam<Layer> {
 protected:
  DiskFileSystem file_system_{GetParam().options};
  ScopedTempDir dir_;
};

TEST_P(StagingTest, AppearsOnlyWhenCommitted) {
  WriteFileOrDie(dir_.Path("out.mp3"), "earlier");
  // 2 MiB plus 7 bytes, so the kernel or process copy does not end on a round size.
  const std::string segment = PatternBytes((2 << 20) + 7, 2);
  WriteFileOrDie(dir_.Path("seg.mp3"), segment);
  OpenedSegment opened = file_system_.OpenSegment(dir_.Path("seg.mp3"));
  ASSERT_EQ(opened.state, SegmentState::kPresent);
  // Two staging files in one folder: chunk serves as the source for AppendPartOf.
  auto chunk = file_system_.CreateStagingFile(dir_.path(), nullptr);
  auto staging = file_system_.CreateStagingFile(dir_.path(), nullptr);
  ASSERT_NE(chunk, nullptr);
  ASSERT_NE(staging, nullptr);
  ASSERT_TRUE(chunk->Append("chunk", 5));

  ASSERT_TRUE(staging->Append("head", 4));
  uint64_t copied = 0;
  // Asks for segment.size() bytes from offset 5; the source ends first, so copied is size - 5 and
  // the status is still kOk.
  ASSERT_EQ(staging->AppendFrom(*opened.file, 5, segment.size(), copied),
            CopyStatus::kOk);
  EXPECT_EQ(copied, segment.size() - 5);
  // AppendPartOf needs its range flushed, so chunk's buffered "chunk" is written out first.
  ASSERT_TRUE(chunk->Flush());
  // Bytes 1 to 4 of "chunk" give "hunk".
  ASSERT_TRUE(staging->AppendPartOf(*chunk, 1, 4));
  // Turns "head" into "HEad".
  ASSERT_TRUE(staging->WriteAt(0, "HE", 2));
  // Two bytes from size - 1 would run one past the end, so it is refused and the size stays as the
  // next check expects.
  EXPECT_FALSE(staging->WriteAt(staging->size() - 1, "xx", 2));
  // 4 bytes of head, size - 5 copied, 4 of "hunk".
  EXPECT_EQ(staging->size(), 4 + segment.size() - 5 + 4);
  // Until the commit the earlier output stays untouched.
  EXPECT_EQ(ReadFileOrEmpty(dir_.Path("out.mp3")), "earlier");

  ASSERT_TRUE(staging->CommitAs(dir_.Path("out.mp3"), CommitOf::kOutput));
  staging.reset();
  // chunk is never committed, so dropping it removes it and only the two named files remain.
  chunk.reset();

  EXPECT_TRUE(ReadFileOrEmpty(dir_.Path("out.mp3")) ==
              "HEad" + segment.substr(5) + "hunk");
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"out.mp3", "seg.mp3"}));
}

TEST_P(StagingTest, DroppedLeavesNothing) {
  auto staging = file_system_.CreateStagingFile(dir_.path(), nullptr);
  ASSERT_NE(staging, nullptr);
  ASSERT_TRUE(staging->Append(PatternBytes(2 << 20, 3).data(), 2 << 20));
  staging.reset();
  EXPECT_TRUE(dir_.List().empty());
}

TEST_P(StagingTest, KilledJobsFilesGoWithTheNextCleanUp) {
  if (!kCanFork) GTEST_SKIP() << kNoForkReason;
  // Ends the way kill -9 ends a job: no destructors, no handlers.
  ASSERT_EQ(InChildProcess([&] {
              // The child exits with 0 only if the file was created and filled; it ends without
              // destructors, so the file outlives it.
              auto staging =
                  file_system_.CreateStagingFile(dir_.path(), nullptr);
              return staging && staging->Append(PatternBytes(1 << 20, 3).data(),
                                                1 << 20)
                         ? 0
                         : 1;
            }),
            0);
  // The child's process is gone, so this parent clean-up counts its file as abandoned.
  file_system_.RemoveAbandonedStagingFiles(dir_.path());
  EXPECT_TRUE(dir_.List().empty());
}

TEST_P(StagingTest, LiveJobsFilesSurviveAnotherJobsCleanUp) {
  if (!kCanFork) GTEST_SKIP() << kNoForkReason;
  auto staging = file_system_.CreateStagingFile(dir_.path(), nullptr);
  ASSERT_NE(staging, nullptr);
  ASSERT_TRUE(staging->Append("live", 4));
  // Another process cleans up, as a second job in the folder would.
  ASSERT_EQ(InChildProcess([&] {
              // A separate DiskFileSystem in another process, whose clean-up must leave this
              // process's live file alone.
              DiskFileSystem().RemoveAbandonedStagingFiles(dir_.path());
              return 0;
            }),
            0);
  // The commit succeeding shows the file survived the other clean-up.
  ASSERT_TRUE(staging->CommitAs(dir_.Path("out.mp3"), CommitOf::kOutput));
  EXPECT_EQ(ReadFileOrEmpty(dir_.Path("out.mp3")), "live");
}

TEST_P(StagingTest, ShutdownRemovesLiveFilesAndRefusesNewOnes) {
  if (!kCanFork) GTEST_SKIP() << kNoForkReason;
  // In a child: shutting down is for good.
  const int code = InChildProcess([&] {
    auto staging = file_system_.CreateStagingFile(dir_.path(), nullptr);
    if (!staging || !staging->Append("data", 4)) return 1;
    // After this, code 2 means a staging file stayed and code 3 means a new one was still allowed.
    RemoveLiveStagingFiles();
    if (HasStagingFile(dir_)) return 2;
    if (file_system_.CreateStagingFile(dir_.path(), nullptr) != nullptr)
      return 3;
    return 0;  // like a closed window: the staging file is never dropped
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(dir_.List().empty());
}

TEST_P(StagingTest, InMissingDirectoryFailsWithTheSystemsReason) {
  // A missing folder yields null and a non-empty reason.
  std::string reason;
  EXPECT_EQ(file_system_.CreateStagingFile(dir_.Path("missing"), &reason),
            nullptr);
  EXPECT_NE(reason, "");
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
  std::filesystem::create_directory(PathOf(dir.Path("sub")));
  DiskFileSystem file_system;
  EXPECT_TRUE(file_system.SameDirectory(dir.Path("sub/.."), dir.path()));
  EXPECT_TRUE(file_system.SameDirectory(dir.Path("."), dir.path()));
  EXPECT_FALSE(file_system.SameDirectory(dir.Path("sub"), dir.path()));
  // A path that does not exist is never the same folder.
  EXPECT_FALSE(file_system.SameDirectory(dir.Path("missing"), dir.path()));
}

// The clean-up scans the run folder, which on a card may hold a hundred
// thousand recordings: only names of the prefix asked for are kept.
TEST(ListDirectoryTest, KeepsOnlyNamesOfThePrefix) {
  ScopedTempDir dir;
  for (const char* name :
       {"p1.mp3", "p2.mp3", "q1.mp3", ".p3.mp3", "合成音频.mp3"})
    WriteFileOrDie(dir.Path(name), "x");
  std::filesystem::create_directory(PathOf(dir.Path("p-folder")));

  // The prefix keeps the p-folder directory too, but not ".p3.mp3" or "q1.mp3".
  std::vector<std::string> names = os::ListDirectory(dir.path(), "p");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"p-folder", "p1.mp3", "p2.mp3"}));

  names = os::ListDirectory(dir.path(), "合成");
  EXPECT_EQ(names, std::vector<std::string>{"合成音频.mp3"});
  // With no prefix all six entries are listed, the folder included.
  EXPECT_EQ(os::ListDirectory(dir.path()).size(), 6u);
  // A missing folder lists as empty.
  EXPECT_TRUE(os::ListDirectory(dir.Path("missing"), "p").empty());
}

}  // namespace
}  // namespace segjoin
