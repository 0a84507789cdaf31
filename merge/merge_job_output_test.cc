// Where a job finds its segments and where its output goes: names spelled
// ".MP3", and an output of the caller's choosing without chunk files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "merge/disk_file_system.h"
#include "merge/merge_job.h"
#include "merge/naming.h"
#include "merge/testing/test_support.h"

namespace segjoin {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

std::string Progress(const std::string& file_name) {
  return std::string(kProgressTextPrefix) + file_name;
}

class JobPlaceTest : public testing::Test {
 protected:
  // Writes `names` with contents of `size` bytes; returns them joined.
  std::string Write(const std::vector<std::string>& names, size_t size = 300) {
    std::string joined;
    int seed = 0;
    for (const std::string& name : names) {
      const std::string content = PatternBytes(size, ++seed);
      WriteFileOrDie(dir_.Path(name), content);
      joined += content;
    }
    return joined;
  }

  ScopedTempDir dir_;
};

TEST_F(JobPlaceTest, OwnOutputInAnotherFolderTakesNoChunks) {
  const std::string joined = Write({"p1.mp3", "p2.mp3", "p3.mp3"});
  ScopedTempDir elsewhere;
  const std::string output = elsewhere.Path("take one.mp3");
  FakeFields fields("p", "1");
  // A threshold that would otherwise cut a chunk after each segment.
  MergeJob job(fields.typed, fields, dir_.path(), RealFileSystem(),
               /*chunk_threshold=*/200);
  job.UseOutputPath(output);

  EXPECT_EQ(job.Run(), MergeOutcome::kCompleted);

  EXPECT_TRUE(ReadFileOrEmpty(output) == joined);
  EXPECT_EQ(elsewhere.List(), std::vector<std::string>{"take one.mp3"});
  EXPECT_EQ(dir_.List(),
            (std::vector<std::string>{"p1.mp3", "p2.mp3", "p3.mp3"}));
  EXPECT_THAT(fields.statuses,
              ElementsAre(Progress("p1.mp3"), Progress("p2.mp3"),
                          Progress("p3.mp3"), "处理完成"));
}

TEST_F(JobPlaceTest, OwnOutputThatCannotBeWrittenIsNamedWithItsPath) {
  Write({"p1.mp3", "p2.mp3"});
  const std::string output = dir_.Path("missing/out.mp3");
  FakeFields fields("p", "1");
  MergeJob job(fields.typed, fields, dir_.path(), RealFileSystem());
  job.UseOutputPath(output);

  EXPECT_EQ(job.Run(), MergeOutcome::kWriteFailed);

  EXPECT_EQ(fields.statuses.back(), "写入失败：out.mp3");
  EXPECT_EQ(job.failed_path(), output);
  EXPECT_FALSE(job.failure_reason().empty());
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"p1.mp3", "p2.mp3"}));
}

// Copied from a card to a disk that tells case apart, a series keeps the
// card's ".MP3".
TEST_F(JobPlaceTest, SegmentsSpelledInUpperCaseAreJoined) {
  const std::string joined = Write({"p1.MP3", "p2.Mp3", "p3.mp3"});
  FakeFields fields("p", "1");

  EXPECT_EQ(MergeJob(fields.typed, fields, dir_.path(), RealFileSystem()).Run(),
            MergeOutcome::kCompleted);

  EXPECT_TRUE(ReadFileOrEmpty(dir_.Path("合成音频.mp3")) == joined);
  EXPECT_THAT(fields.statuses,
              ElementsAre(Progress("p1.MP3"), Progress("p2.Mp3"),
                          Progress("p3.mp3"), "处理完成"));
}

TEST_F(JobPlaceTest, UpperCaseIsTriedByNameWhereTheFolderCannotBeListed) {
  const std::string joined = Write({"p1.MP3", "p2.MP3"});
  UnlistableFileSystem file_system;
  FakeFields fields("p", "1");

  EXPECT_EQ(MergeJob(fields.typed, fields, dir_.path(), file_system).Run(),
            MergeOutcome::kCompleted);

  EXPECT_TRUE(ReadFileOrEmpty(dir_.Path("合成音频.mp3")) == joined);
}

// Which of two names that differ only in the case of the ending is the
// recording's cannot be told: the job refuses rather than pick one.
TEST_F(JobPlaceTest, TwoSpellingsOfOneSegmentAreRefused) {
  Write({"p1.mp3", "p2.mp3", "p2.MP3", "p3.mp3"});
  if (dir_.List().size() != 4)
    GTEST_SKIP() << "this file system does not tell case apart";
  const std::string earlier = PatternBytes(500, 9);
  WriteFileOrDie(dir_.Path("合成音频.mp3"), earlier);
  FakeFields fields("p", "1");
  MergeJob job(fields.typed, fields, dir_.path(), RealFileSystem());

  EXPECT_EQ(job.Run(), MergeOutcome::kReadFailed);

  EXPECT_EQ(job.failed_file(), "p2.mp3");
  EXPECT_THAT(job.failure_reason(), HasSubstr("p2.MP3"));
  EXPECT_TRUE(ReadFileOrEmpty(dir_.Path("合成音频.mp3")) == earlier);
  EXPECT_EQ(dir_.List().size(), 5u);
}

}  // namespace
}  // namespace segjoin
