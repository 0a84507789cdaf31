#include "merge/merge_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "merge/disk_file_system.h"
#include "merge/naming.h"
#include "merge/testing/test_support.h"

namespace segjoin {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

constexpr std::string_view kPrefix = "2023-05-20184601";

std::string Progress(const std::string& file_name) {
  return std::string(kProgressTextPrefix) + file_name;
}

class MergeJobTest : public testing::Test {
 protected:
  // Writes segment files prefix+start, prefix+start+1, ... with the given
  // sizes and returns their contents.
  std::vector<std::string> WriteSeries(const std::vector<size_t>& sizes,
                                       int start = 1,
                                       std::string_view prefix = kPrefix) {
    std::vector<std::string> contents;
    for (size_t i = 0; i < sizes.size(); ++i) {
      contents.push_back(PatternBytes(sizes[i], static_cast<int>(i)));
      WriteFileOrDie(Name(static_cast<int>(start + i), prefix),
                     contents.back());
    }
    return contents;
  }

  std::string Name(int number, std::string_view prefix = kPrefix) {
    return JoinPath(folder_, SegmentFileName(prefix, number));
  }
  std::string Output() {
    return ReadFileOrEmpty(JoinPath(folder_, "合成音频.mp3"));
  }
  std::string Chunk(int number) {
    return ReadFileOrEmpty(JoinPath(folder_, ChunkFileName(number)));
  }

  MergeOutcome Run(FakeFields& fields,
                   uint64_t threshold = MergeJob::kChunkThreshold) {
    return MergeJob(fields.typed, fields, folder_, RealFileSystem(), threshold)
        .Run();
  }

  // Nothing the job stages may survive it.
  void ExpectNoStagingLeft() {
    for (const std::string& name : ListFolder(folder_))
      EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }

  static std::string Join(const std::vector<std::string>& parts, size_t from,
                          size_t to) {
    std::string joined;
    for (size_t i = from; i < to; ++i) joined += parts[i];
    return joined;
  }

  ScopedTempDir dir_;
  // Where the series lies and the job works: dir_, unless a test moves it.
  std::string folder_ = dir_.path();
};

TEST_F(MergeJobTest, NoSegmentAtStartWritesNothing) {
  WriteSeries({300, 300}, /*start=*/2);  // a series, but not at 1
  WriteFileOrDie(dir_.Path("合成音频.mp3"), "earlier output");
  const std::vector<std::string> before = dir_.List();
  FakeFields fields(std::string(kPrefix), "1");

  EXPECT_EQ(Run(fields), MergeOutcome::kNoSegment);

  EXPECT_THAT(fields.statuses, ElementsAre("处理有问题，请检测"));
  EXPECT_EQ(dir_.List(), before);
  EXPECT_EQ(Output(), "earlier output");
}

TEST_F(MergeJobTest, DirectFinishJoinsSegmentsInOrder) {
  const auto segments = WriteSeries({300, 1000, 200});
  FakeFields fields(std::string(kPrefix), "1");

  EXPECT_EQ(Run(fields), MergeOutcome::kCompleted);

  EXPECT_EQ(Output(), Join(segments, 0, 3));
  EXPECT_THAT(fields.statuses,
              ElementsAre(Progress("2023-05-201846011.mp3"),
                          Progress("2023-05-201846012.mp3"),
                          Progress("2023-05-201846013.mp3"), "处理完成"));
  EXPECT_FALSE(FileExists(dir_.Path("合成音频1.mp3")));
  ExpectNoStagingLeft();
}

TEST_F(MergeJobTest, StagedFinishCutsChunksJustPastTheThreshold) {
  // With a threshold of 1000: after 500+500 the group holds exactly the
  // threshold and takes one more segment; after 501+500 it holds one byte
  // more and is staged before the next.
  const auto segments = WriteSeries({500, 500, 200, 501, 500, 200});
  WriteFileOrDie(dir_.Path("合成音频.mp3"), "earlier output");
  FakeFields fields(std::string(kPrefix), "1");

  EXPECT_EQ(Run(fields, /*threshold=*/1000), MergeOutcome::kCompleted);

  EXPECT_EQ(Chunk(1), Join(segments, 0, 3));
  EXPECT_EQ(Chunk(2), Join(segments, 3, 5));
  EXPECT_EQ(Chunk(3), Join(segments, 5, 6));
  EXPECT_EQ(Output(), Join(segments, 0, 6));
  ASSERT_GE(fields.statuses.size(), 2u);
  EXPECT_EQ(fields.statuses[fields.statuses.size() - 2],
            "马上完成，正在进行总合成");
  EXPECT_EQ(fields.statuses.back(), "处理完成");
  ExpectNoStagingLeft();
}

struct ThresholdCase {
  const char* name;
  size_t second_segment;
  bool staged;
};

class RealThresholdTest : public MergeJobTest,
                          public testing::WithParamInterface<ThresholdCase> {};

TEST_P(RealThresholdTest, FiftyMebibytesExactlyStaysInOneGroup) {
  const size_t first = MergeJob::kChunkThreshold - 200;
  const auto segments = WriteSeries({first, GetParam().second_segment, 300});
  FakeFields fields(std::string(kPrefix), "1");

  EXPECT_EQ(Run(fields), MergeOutcome::kCompleted);

  EXPECT_TRUE(Output() == Join(segments, 0, 3));
  if (GetParam().staged) {
    EXPECT_TRUE(Chunk(1) == Join(segments, 0, 2));
    EXPECT_TRUE(Chunk(2) == segments[2]);
  } else {
    EXPECT_FALSE(FileExists(dir_.Path("合成音频1.mp3")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boundary, RealThresholdTest,
    testing::Values(ThresholdCase{"Exactly52428800", 200, false},
                    ThresholdCase{"Exactly52428801", 201, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct LengthCase {
  const char* name;
  size_t second_segment;
  bool appended;
};

class SegmentLengthTest : public MergeJobTest,
                          public testing::WithParamInterface<LengthCase> {};

TEST_P(SegmentLengthTest, SegmentsUnder200BytesEndTheSeries) {
  const auto segments = WriteSeries({400, GetParam().second_segment, 400});
  FakeFields fields(std::string(kPrefix), "1");

  EXPECT_EQ(Run(fields), MergeOutcome::kCompleted);

  EXPECT_EQ(Output(), GetParam().appended ? Join(segments, 0, 3) : segments[0]);
}

INSTANTIATE_TEST_SUITE_P(Lengths, SegmentLengthTest,
                         testing::Values(LengthCase{"OneByteShort", 199, false},
                                         LengthCase{"Exactly200", 200, true},
                                         LengthCase{"Empty", 0, false}),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

TEST_F(MergeJobTest, SegmentStillBeingWrittenEndsTheSeries) {
  const auto segments = WriteSeries({300, 300, 300});
  // The recorder still has the second segment open.
  os::File writer = OpenAsRecorder(Name(2));
  ASSERT_TRUE(writer.valid());
  FakeFields fields(std::string(kPrefix), "1");

  EXPECT_EQ(Run(fields), MergeOutcome::kCompleted);
  writer.Close();

  EXPECT_EQ(Output(), segments[0]);
}

struct StopCase {
  const char* name;
  // Segment 2 as the row leaves it; segments 1 and 3 are whole.
  enum { kMissing, kShort, kFolder, kOpenForWriting } second;
  SeriesEnd why;
};

class SeriesStopTest : public MergeJobTest,
                       public testing::WithParamInterface<StopCase> {};

TEST_P(SeriesStopTest, TellsWhereTheSeriesEndedAndWhy) {
  const StopCase& c = GetParam();
  const auto segments = WriteSeries({300, 300, 300});
  os::File writer;
  switch (c.second) {
    case StopCase::kMissing:
      std::filesystem::remove(PathOf(Name(2)));
      break;
    case StopCase::kShort:
      WriteFileOrDie(Name(2), PatternBytes(199, 2));
      break;
    case StopCase::kFolder:
      std::filesystem::remove(PathOf(Name(2)));
      std::filesystem::create_directory(PathOf(Name(2)));
      break;
    case StopCase::kOpenForWriting:
      writer = OpenAsRecorder(Name(2));
      ASSERT_TRUE(writer.valid());
      break;
  }
  FakeFields fields(std::string(kPrefix), "1");
  MergeJob job(fields.typed, fields, folder_, RealFileSystem());

  EXPECT_EQ(job.Run(), MergeOutcome::kCompleted);

  EXPECT_EQ(Output(), segments[0]);
  EXPECT_EQ(job.series_stop().number, 2);
  EXPECT_EQ(job.series_stop().segment_name, SegmentFileName(kPrefix, 2));
  EXPECT_EQ(job.series_stop().why, c.why);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeriesStopTest,
    testing::Values(StopCase{"Missing", StopCase::kMissing,
                             SeriesEnd::kMissing},
                    StopCase{"Short", StopCase::kShort, SeriesEnd::kShort},
                    StopCase{"Folder", StopCase::kFolder, SeriesEnd::kNotAFile},
                    StopCase{"OpenForWriting", StopCase::kOpenForWriting,
                             SeriesEnd::kBeingWritten}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MergeJobTest, ChunkLeftByAnEarlierRunIsNeitherJoinedNorDeleted) {
  const auto segments = WriteSeries({600, 600});
  const std::string stale = PatternBytes(300, 99);
  WriteFileOrDie(dir_.Path("合成音频3.mp3"), stale);
  FakeFields fields(std::string(kPrefix), "1");

  EXPECT_EQ(Run(fields, /*threshold=*/500), MergeOutcome::kCompleted);

  EXPECT_EQ(Chunk(1), segments[0]);
  EXPECT_EQ(Chunk(2), segments[1]);
  EXPECT_EQ(Output(), Join(segments, 0, 2));
  EXPECT_EQ(Chunk(3), stale);
}

TEST_F(MergeJobTest, PrefixEditedDuringTheRunChangesNothingTheJobJoins) {
  const auto a = WriteSeries({300, 300, 300}, 1, "a");
  WriteSeries({400, 400, 400}, 1, "b");
  FakeFields fields("a", "1");
  // The user changes the prefix as the first progress text shows: the job
  // goes on with what was typed when it was made.
  fields.on_status = [](FakeFields& f) { f.typed.prefix = "b"; };

  EXPECT_EQ(Run(fields), MergeOutcome::kCompleted);

  EXPECT_EQ(Output(), Join(a, 0, 3));
  EXPECT_THAT(fields.statuses,
              ElementsAre(Progress("a1.mp3"), Progress("a2.mp3"),
                          Progress("a3.mp3"), "处理完成"));
}

// A job stopped from outside (its window closing) sets no text after the
// stop, commits nothing more and leaves no staging file; the output of an
// earlier run stays as it was.
struct StopRequestCase {
  const char* name;
  uint64_t threshold;
  size_t stop_at_status;                 // 0: stopped before it runs
  std::vector<std::string> chunks_left;  // committed before the stop
};

class StoppedJobTest : public MergeJobTest,
                       public testing::WithParamInterface<StopRequestCase> {};

TEST_P(StoppedJobTest, EndsWithoutANewFile) {
  const StopRequestCase& c = GetParam();
  const auto segments = WriteSeries({600, 600, 600, 600});
  WriteFileOrDie(JoinPath(folder_, "合成音频.mp3"), "an earlier output");
  FakeFields fields(std::string(kPrefix), "1");
  std::stop_source stop;
  if (c.stop_at_status == 0) stop.request_stop();
  fields.on_status = [&](FakeFields& f) {
    if (f.statuses.size() == c.stop_at_status) stop.request_stop();
  };

  EXPECT_EQ(
      MergeJob(fields.typed, fields, folder_, RealFileSystem(), c.threshold)
          .Run(stop.get_token()),
      MergeOutcome::kStopped);

  EXPECT_EQ(fields.statuses.size(), c.stop_at_status);
  EXPECT_EQ(Output(), "an earlier output");
  for (size_t i = 0; i < c.chunks_left.size(); ++i)
    EXPECT_EQ(Chunk(static_cast<int>(i + 1)), c.chunks_left[i]);
  EXPECT_EQ(Chunk(static_cast<int>(c.chunks_left.size() + 1)), "");
  ExpectNoStagingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoppedJobTest,
    testing::Values(
        StopRequestCase{"BeforeItRuns", MergeJob::kChunkThreshold, 0, {}},
        StopRequestCase{
            "AfterTheFirstSegment", MergeJob::kChunkThreshold, 1, {}},
        StopRequestCase{
            "AfterTheLastSegment", MergeJob::kChunkThreshold, 4, {}},
        // The first chunk, the first two segments, is in place by then; the
        // last would be committed with the output.
        StopRequestCase{"WhileAssembling",
                        1000,
                        5,
                        {PatternBytes(600, 0) + PatternBytes(600, 1)}}),
    [](const auto& info) { return std::string(info.param.name); });

struct NamingCase {
  const char* name;
  const char* prefix;
  const char* start;
  std::vector<int> numbers;  // segment numbers on disk, in series order
};

class NamingOnDiskTest : public MergeJobTest,
                         public testing::WithParamInterface<NamingCase> {};

TEST_P(NamingOnDiskTest, ReadsTheNumberedFiles) {
  const NamingCase& param = GetParam();
  std::vector<std::string> contents;
  std::vector<std::string> expected_statuses;
  for (size_t i = 0; i < param.numbers.size(); ++i) {
    contents.push_back(PatternBytes(250, static_cast<int>(i)));
    WriteFileOrDie(Name(param.numbers[i], param.prefix), contents.back());
    expected_statuses.push_back(
        Progress(SegmentFileName(param.prefix, param.numbers[i])));
  }
  expected_statuses.push_back("处理完成");
  FakeFields fields(param.prefix, param.start);

  EXPECT_EQ(Run(fields), MergeOutcome::kCompleted);

  EXPECT_EQ(Output(), Join(contents, 0, contents.size()));
  EXPECT_THAT(fields.statuses, ElementsAreArray(expected_statuses));
}

INSTANTIATE_TEST_SUITE_P(
    Names, NamingOnDiskTest,
    testing::Values(NamingCase{"EmptyPrefix", "", "1", {1, 2}},
                    NamingCase{"EmptyStartIsZero", "p", "", {0, 1}},
                    NamingCase{"NegativeStart", "p", "-2", {-2, -1, 0, 1}},
                    NamingCase{"FullWidthStartWithSpace", "p", " ２", {2, 3}},
                    NamingCase{"WrapsPastInt32Max",
                               "p",
                               "2147483647",
                               {2147483647, -2147483648}},
                    NamingCase{"HanPrefix", "录音", "9", {9, 10}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MergeJobTest, FailedChunkWriteIsReportedAndKeepsTheEarlierOutput) {
  WriteSeries({600, 600, 600});
  WriteFileOrDie(dir_.Path("合成音频.mp3"), "earlier output");
  // A directory where the second chunk must go makes that write fail.
  std::filesystem::create_directory(PathOf(dir_.Path("合成音频2.mp3")));
  FakeFields fields(std::string(kPrefix), "1");
  std::string failed_file, failure_reason;
  {
    // Gone before the folder is looked at: on Windows a staging file goes
    // when its job closes it.
    MergeJob job(fields.typed, fields, folder_, RealFileSystem(),
                 /*chunk_threshold=*/500);
    EXPECT_EQ(job.Run(), MergeOutcome::kWriteFailed);
    failed_file = job.failed_file();
    failure_reason = job.failure_reason();
  }

  EXPECT_EQ(fields.statuses.back(), "写入失败：合成音频2.mp3");
  // The front end learns the file and the system's reason, from the copy
  // that ran beside the job.
  EXPECT_EQ(failed_file, "合成音频2.mp3");
  EXPECT_NE(failure_reason, "");
  for (const std::string& status : fields.statuses)
    EXPECT_NE(status, "处理完成");
  EXPECT_EQ(Output(), "earlier output");
  ExpectNoStagingLeft();
}

TEST_F(MergeJobTest, FailedOutputWriteIsReported) {
  WriteSeries({300, 300});
  std::filesystem::create_directory(PathOf(dir_.Path("合成音频.mp3")));
  FakeFields fields(std::string(kPrefix), "1");

  EXPECT_EQ(Run(fields), MergeOutcome::kWriteFailed);

  EXPECT_EQ(fields.statuses.back(), "写入失败：合成音频.mp3");
  EXPECT_TRUE(std::filesystem::is_directory(PathOf(dir_.Path("合成音频.mp3"))));
  ExpectNoStagingLeft();
}

// The clean join takes the same series with the same texts, but writes the
// frames straight into the output: no chunk files, whatever the threshold.
TEST_F(MergeJobTest, CleanJoinWritesOnlyTheOutput) {
  constexpr uint32_t k128k = 0xFFFB9000;  // 417-byte frames
  std::string audio;
  for (int number = 1; number <= 3; ++number) {
    std::string segment;
    for (int i = 0; i < 4; ++i) segment += MpegFrame(k128k, number * 10 + i);
    WriteFileOrDie(Name(number), segment);
    audio += segment;
  }
  WriteFileOrDie(Name(4), MpegFrame(k128k, 99).substr(0, 150));  // a stub
  FakeFields fields(std::string(kPrefix), "1");
  std::vector<std::string> warnings;
  MergeJob job(fields.typed, fields, dir_.path(), RealFileSystem(),
               /*chunk_threshold=*/1000);
  job.UseCleanJoin({},
                   [&](const std::string& line) { warnings.push_back(line); });

  EXPECT_EQ(job.Run(), MergeOutcome::kCompleted);

  EXPECT_THAT(fields.statuses,
              ElementsAre(Progress(SegmentFileName(kPrefix, 1)),
                          Progress(SegmentFileName(kPrefix, 2)),
                          Progress(SegmentFileName(kPrefix, 3)), "处理完成"));
  EXPECT_THAT(warnings, testing::IsEmpty());
  EXPECT_THAT(
      dir_.List(),
      ElementsAre(SegmentFileName(kPrefix, 1), SegmentFileName(kPrefix, 2),
                  SegmentFileName(kPrefix, 3), SegmentFileName(kPrefix, 4),
                  "合成音频.mp3"));
  // One info frame of the stream's size, then every audio frame.
  const std::string output = Output();
  ASSERT_EQ(output.size(), 417 + audio.size());
  EXPECT_EQ(output.substr(36, 4), "Info");
  EXPECT_TRUE(output.substr(417) == audio);
}

TEST_F(MergeJobTest, CleanJoinReportsAFailedOutputWrite) {
  WriteFileOrDie(Name(1), MpegFrame(0xFFFB9000, 1) + MpegFrame(0xFFFB9000, 2));
  std::filesystem::create_directory(PathOf(dir_.Path("合成音频.mp3")));
  FakeFields fields(std::string(kPrefix), "1");
  {
    MergeJob job(fields.typed, fields, dir_.path(), RealFileSystem());
    job.UseCleanJoin({}, nullptr);
    EXPECT_EQ(job.Run(), MergeOutcome::kWriteFailed);
  }

  EXPECT_EQ(fields.statuses.back(), "写入失败：合成音频.mp3");
  ExpectNoStagingLeft();
}

// A series the clean join cannot make one stream of ends with a short text
// naming the segment, and writes nothing.
struct RefusedSeriesCase {
  std::string name;
  std::vector<std::string> segments;
  std::vector<std::string> statuses;
};

void PrintTo(const RefusedSeriesCase& c, std::ostream* os) { *os << c.name; }

class RefusedSeriesTest
    : public MergeJobTest,
      public testing::WithParamInterface<RefusedSeriesCase> {};

TEST_P(RefusedSeriesTest, NamesTheSegmentAndKeepsTheEarlierOutput) {
  const RefusedSeriesCase& c = GetParam();
  for (size_t i = 0; i < c.segments.size(); ++i)
    WriteFileOrDie(Name(static_cast<int>(i + 1)), c.segments[i]);
  WriteFileOrDie(dir_.Path("合成音频.mp3"), "earlier output");
  const std::vector<std::string> before = dir_.List();
  FakeFields fields(std::string(kPrefix), "1");
  MergeJob job(fields.typed, fields, dir_.path(), RealFileSystem());
  job.UseCleanJoin({}, nullptr);

  EXPECT_EQ(job.Run(), MergeOutcome::kRefused);

  EXPECT_THAT(fields.statuses, ElementsAreArray(c.statuses));
  EXPECT_EQ(dir_.List(), before);
  EXPECT_EQ(Output(), "earlier output");
}

INSTANTIATE_TEST_SUITE_P(
    Series, RefusedSeriesTest,
    testing::Values(
        // 48 kHz after 44.1 kHz.
        RefusedSeriesCase{"FormatChanges",
                          {MpegFrame(0xFFFB9000, 1) + MpegFrame(0xFFFB9000, 2),
                           MpegFrame(0xFFFB9400, 3) + MpegFrame(0xFFFB9400, 4)},
                          {Progress("2023-05-201846011.mp3"),
                           "无法逐帧：2023-05-201846012.mp3"}},
        // A segment without audio is refused as it comes, before anything
        // of it is joined.
        RefusedSeriesCase{"NoAudioAnywhere",
                          {std::string(300, 'a'), std::string(300, 'b')},
                          {"无法逐帧：2023-05-201846011.mp3"}}),
    [](const auto& info) { return info.param.name; });

// A file system that really runs out of space: 4 MiB, most of it taken by
// the segments. Mounting needs root; CI runs as root.
struct FullDiskCase {
  const char* name;
  std::vector<size_t> segments;
  uint64_t threshold;
  const char* status;
};

class FullDiskTest : public MergeJobTest,
                     public testing::WithParamInterface<FullDiskCase> {
 protected:
  void SetUp() override {
    if (small_disk_.path().empty())
      GTEST_SKIP() << "cannot mount a small file system here";
    folder_ = small_disk_.path();
  }
  SmallDiskFolder small_disk_;
};

TEST_P(FullDiskTest, NamesTheFileTheLostDataWasFor) {
  WriteSeries(GetParam().segments);
  WriteFileOrDie(JoinPath(folder_, "合成音频.mp3"), "earlier output");
  FakeFields fields(std::string(kPrefix), "1");

  EXPECT_EQ(Run(fields, GetParam().threshold), MergeOutcome::kWriteFailed);

  EXPECT_EQ(fields.statuses.back(), GetParam().status);
  EXPECT_EQ(Output(), "earlier output");
  ExpectNoStagingLeft();
}

constexpr size_t kKiB = 1024;
INSTANTIATE_TEST_SUITE_P(
    Cases, FullDiskTest,
    testing::Values(
        // The first segment already fails. While no chunk exists, the group
        // is the output until the series says otherwise, and the job stops
        // at once rather than read on to find out.
        FullDiskCase{"FirstSegmentBelowTheThreshold",
                     {1536 * kKiB, 1536 * kKiB},
                     MergeJob::kChunkThreshold,
                     "写入失败：合成音频.mp3"},
        FullDiskCase{"FirstSegmentAboveTheThreshold",
                     {1536 * kKiB, 1536 * kKiB},
                     1024 * kKiB,
                     "写入失败：合成音频.mp3"},
        // The first chunk and its copy in the output fit; the next does not.
        FullDiskCase{"SecondChunk",
                     {300 * kKiB, 300 * kKiB, 1536 * kKiB},
                     500 * kKiB,
                     "写入失败：合成音频2.mp3"}),
    [](const auto& info) { return std::string(info.param.name); });

// A segment that fails to read from `fail_at` on, and claims `extra` bytes
// more than it holds, as a file that shrank after it was opened does. It
// counts the read requests made of it.
class AlteredSegment : public SegmentFile {
 public:
  AlteredSegment(std::unique_ptr<SegmentFile> real, uint64_t fail_at,
                 uint64_t extra, int& reads)
      : real_(std::move(real)),
        fail_at_(fail_at),
        extra_(extra),
        reads_(reads) {}
  uint64_t size() const override { return real_->size() + extra_; }
  uint32_t permissions() const override { return real_->permissions(); }
  std::optional<size_t> ReadAt(uint64_t offset, char* data,
                               size_t size) override {
    ++reads_;
    if (offset + size > fail_at_) return std::nullopt;
    return real_->ReadAt(offset, data, size);
  }

 private:
  std::unique_ptr<SegmentFile> real_;
  const uint64_t fail_at_;
  const uint64_t extra_;
  int& reads_;
};

// Passes everything on, and tells after each commit.
class HookedStagingFile : public StagingFile {
 public:
  HookedStagingFile(std::unique_ptr<StagingFile> real,
                    std::function<void(const std::string&)>& after_commit)
      : real_(std::move(real)), after_commit_(after_commit) {}
  uint64_t size() const override { return real_->size(); }
  bool Append(const char* data, size_t size) override {
    return real_->Append(data, size);
  }
  CopyStatus AppendFrom(SegmentFile& source, uint64_t offset, uint64_t size,
                        uint64_t& copied) override {
    return real_->AppendFrom(source, offset, size, copied);
  }
  bool Flush() override { return real_->Flush(); }
  bool AppendPartOf(StagingFile& other, uint64_t offset,
                    uint64_t size) override {
    return real_->AppendPartOf(*static_cast<HookedStagingFile&>(other).real_,
                               offset, size);
  }
  bool WriteAt(uint64_t offset, const char* data, size_t size) override {
    return real_->WriteAt(offset, data, size);
  }
  void LimitPermissions(uint32_t permissions) override {
    real_->LimitPermissions(permissions);
  }
  bool CommitAs(const std::string& path, CommitOf what) override {
    const bool committed = real_->CommitAs(path, what);
    if (committed && after_commit_) after_commit_(path);
    return committed;
  }

 private:
  std::unique_ptr<StagingFile> real_;
  std::function<void(const std::string&)>& after_commit_;
};

// The disk, with the faults a test puts in.
class FaultyFileSystem : public FileSystem {
 public:
  OpenedSegment OpenSegment(const std::string& path) override {
    OpenedSegment segment = disk_.OpenSegment(path);
    if (path != altered_path || segment.state != SegmentState::kPresent)
      return segment;
    if (unreadable) {
      OpenedSegment refused;
      refused.state = SegmentState::kUnreadable;
      return refused;
    }
    segment.file = std::make_unique<AlteredSegment>(std::move(segment.file),
                                                    fail_at, extra, reads);
    return segment;
  }
  std::unique_ptr<StagingFile> CreateStagingFile(const std::string& directory,
                                                 std::string* err) override {
    auto real = disk_.CreateStagingFile(directory, err);
    if (!real) return nullptr;
    return std::make_unique<HookedStagingFile>(std::move(real), after_commit);
  }
  void RemoveAbandonedStagingFiles(const std::string& directory) override {
    disk_.RemoveAbandonedStagingFiles(directory);
  }
  bool SameDirectory(const std::string& a, const std::string& b) override {
    return disk_.SameDirectory(a, b);
  }
  void SetSync(Sync sync) override { disk_.SetSync(sync); }

  std::string altered_path;
  bool unreadable = false;
  uint64_t fail_at = UINT64_MAX;
  uint64_t extra = 0;
  int reads = 0;  // of the altered segment
  std::function<void(const std::string&)> after_commit;

 private:
  DiskFileSystem disk_;
};

struct ReadFailureCase {
  const char* name;
  size_t size;
  bool unreadable;
  uint64_t fail_at;
};

class ReadFailureTest : public MergeJobTest,
                        public testing::WithParamInterface<ReadFailureCase> {};

// Reporting the series as done would hide that the rest of the recording is
// missing; a user who then deletes the segments loses it.
TEST_P(ReadFailureTest, SegmentThatCannotBeReadFailsTheJob) {
  const ReadFailureCase& param = GetParam();
  WriteSeries({600, 600, param.size, 600});
  WriteFileOrDie(dir_.Path("合成音频.mp3"), "earlier output");
  FaultyFileSystem file_system;
  file_system.altered_path = Name(3);
  file_system.unreadable = param.unreadable;
  file_system.fail_at = param.fail_at;
  FakeFields fields(std::string(kPrefix), "1");

  EXPECT_EQ(MergeJob(fields.typed, fields, dir_.path(), file_system, 500).Run(),
            MergeOutcome::kReadFailed);

  EXPECT_EQ(fields.statuses.back(), "读取失败：2023-05-201846013.mp3");
  for (const std::string& status : fields.statuses)
    EXPECT_NE(status, "处理完成");
  EXPECT_EQ(Output(), "earlier output");
  ExpectNoStagingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFailureTest,
    testing::Values(ReadFailureCase{"NoReadRights", 600, true, UINT64_MAX},
                    ReadFailureCase{"FailsAtTheStart", 600, false, 0},
                    // Past the part read first, in the bulk copy.
                    ReadFailureCase{"FailsMidway", 700'000, false, 600'000}),
    [](const auto& info) { return std::string(info.param.name); });

struct CleanReadCase {
  const char* name;
  int frames;  // of 417 bytes
  uint64_t extra;
  int fewest_reads;
  int most_reads;
};

class CleanJoinReadTest : public MergeJobTest,
                          public testing::WithParamInterface<CleanReadCase> {};

// On a cold card every request is a trip to the disk: a small segment is
// read once and its tags and frames are found in memory.
TEST_P(CleanJoinReadTest, SmallSegmentIsReadInOneRequest) {
  const CleanReadCase& param = GetParam();
  std::string audio;
  for (int i = 0; i < param.frames; ++i) audio += MpegFrame(0xFFFB9000, i);
  WriteFileOrDie(Name(1), audio);
  FaultyFileSystem file_system;
  file_system.altered_path = Name(1);
  file_system.extra = param.extra;
  FakeFields fields(std::string(kPrefix), "1");
  MergeJob job(fields.typed, fields, dir_.path(), file_system);
  job.UseCleanJoin({}, [](const std::string&) {});

  EXPECT_EQ(job.Run(), MergeOutcome::kCompleted);

  EXPECT_GE(file_system.reads, param.fewest_reads);
  EXPECT_LE(file_system.reads, param.most_reads);
  const std::string output = Output();
  ASSERT_EQ(output.size(), 417 + audio.size());
  EXPECT_TRUE(output.substr(417) == audio);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CleanJoinReadTest,
    testing::Values(CleanReadCase{"Small", 40, 0, 1, 1},
                    // It shrank after the open: one more request finds the
                    // end, and what arrived is joined.
                    CleanReadCase{"ShrankAfterTheOpen", 40, 1000, 2, 2},
                    // 2 MiB and more: read in pieces, never held whole.
                    CleanReadCase{"Large", 5100, 0, 2, INT_MAX}),
    [](const auto& info) { return std::string(info.param.name); });

struct ShrinkCase {
  const char* name;
  size_t held;     // bytes really there
  size_t claimed;  // bytes more the size taken at the open said
  bool appended;
};

class ShrunkSegmentTest : public MergeJobTest,
                          public testing::WithParamInterface<ShrinkCase> {};

TEST_P(ShrunkSegmentTest, KeepsWhatArrived) {
  const ShrinkCase& param = GetParam();
  const auto segments = WriteSeries({300, param.held, 300});
  FaultyFileSystem file_system;
  file_system.altered_path = Name(2);
  file_system.extra = param.claimed;
  FakeFields fields(std::string(kPrefix), "1");

  EXPECT_EQ(MergeJob(fields.typed, fields, dir_.path(), file_system).Run(),
            MergeOutcome::kCompleted);

  EXPECT_TRUE(Output() ==
              (param.appended ? Join(segments, 0, 3) : segments[0]));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShrunkSegmentTest,
    testing::Values(ShrinkCase{"Small", 300, 50, true},
                    ShrinkCase{"Large", 700'000, 5'000, true},
                    // What arrived is too short to count as a segment.
                    ShrinkCase{"BelowTheMinimum", 150, 100, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct PrefixCase {
  const char* name;
  const char* prefix;
  MergeOutcome outcome;
};

class ChunkNamePrefixTest : public MergeJobTest,
                            public testing::WithParamInterface<PrefixCase> {};

// Segments named like the chunk files would be overwritten by them.
TEST_P(ChunkNamePrefixTest, PrefixThatNamesTheChunkFilesIsRefused) {
  std::filesystem::create_directory(PathOf(dir_.Path("sub")));
  WriteSeries({300, 300}, 1, "合成音频");
  WriteSeries({400, 400}, 1, "sub/合成音频");
  const std::vector<std::string> before = dir_.List();
  const std::string first = ReadFileOrEmpty(Name(1, "合成音频"));
  FakeFields fields(GetParam().prefix, "1");

  EXPECT_EQ(Run(fields, /*threshold=*/200), GetParam().outcome);

  if (GetParam().outcome == MergeOutcome::kPrefixNamesChunks) {
    EXPECT_THAT(fields.statuses, ElementsAre("固定前缀与合成文件重名，请修改"));
    EXPECT_EQ(dir_.List(), before);
    EXPECT_EQ(ReadFileOrEmpty(Name(1, "合成音频")), first);
  } else {
    EXPECT_EQ(fields.statuses.back(), "处理完成");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkNamePrefixTest,
    testing::Values(
        PrefixCase{"Plain", "合成音频", MergeOutcome::kPrefixNamesChunks},
        PrefixCase{"Dot", "./合成音频", MergeOutcome::kPrefixNamesChunks},
        PrefixCase{"Roundabout", "sub/../合成音频",
                   MergeOutcome::kPrefixNamesChunks},
        // "合成音频1" + 2 would be chunk 12.
        PrefixCase{"WithDigits", "合成音频1", MergeOutcome::kPrefixNamesChunks},
        PrefixCase{"OtherFolder", "sub/合成音频", MergeOutcome::kCompleted}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MergeJobTest, FirstChunkReplacedAfterItsCommitStaysOutOfTheOutput) {
  const auto segments = WriteSeries({600, 600, 600});
  const std::string other_series = PatternBytes(700, 42);
  FaultyFileSystem file_system;
  // Another job in the folder writes its own first chunk at once.
  file_system.after_commit = [&](const std::string& path) {
    if (path == dir_.Path("合成音频1.mp3")) WriteFileOrDie(path, other_series);
  };
  FakeFields fields(std::string(kPrefix), "1");

  EXPECT_EQ(MergeJob(fields.typed, fields, dir_.path(), file_system, 500).Run(),
            MergeOutcome::kCompleted);

  EXPECT_EQ(Output(), Join(segments, 0, 3));
  EXPECT_EQ(Chunk(1), other_series);
}

TEST_F(MergeJobTest, RemovesWhatKilledJobsLeftBehind) {
  WriteSeries({300});
  WriteFileOrDie(dir_.Path(".合成音频-123-0-456.part"), "abandoned");

  FakeFields fields(std::string(kPrefix), "1");
  EXPECT_EQ(Run(fields), MergeOutcome::kCompleted);

  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"2023-05-201846011.mp3",
                                                   "合成音频.mp3"}));
}

// Every way of staging gives the same files, also for a segment far larger
// than the rest. Sparse files keep the large one cheap; marks in it show
// misplaced data.
class StagingLayerTest : public MergeJobTest,
                         public testing::WithParamInterface<
                             std::pair<const char*, DiskFileSystem::Options>> {
 protected:
  // Makes segment `number` a sparse file of `size` bytes with marks at its
  // start, middle and end, and returns its content.
  std::string MakeSparse(int number, size_t size) {
    const std::string path = Name(number);
    std::filesystem::resize_file(PathOf(path), 0);
    std::filesystem::resize_file(PathOf(path), size);
    {
      std::fstream file(PathOf(path),
                        std::ios::in | std::ios::out | std::ios::binary);
      for (size_t at : {size_t{0}, size / 2, size - 5000}) {
        file.seekp(static_cast<std::streamoff>(at));
        file << PatternBytes(5000, static_cast<int>(at) + number);
      }
    }
    return ReadFileOrEmpty(path);
  }
};

TEST_P(StagingLayerTest, LargeSegmentAmongSmallOnesKeepsChunkBoundaries) {
  const std::vector<size_t> sizes = {100'003, 9'000'011, 200,
                                     70'001,  1'000'003, 20'011};
  std::vector<std::string> segments = WriteSeries(sizes);
  segments[1] = MakeSparse(2, sizes[1]);
  DiskFileSystem file_system(GetParam().second);
  FakeFields fields(std::string(kPrefix), "1");

  EXPECT_EQ(
      MergeJob(fields.typed, fields, dir_.path(), file_system, 1'000'000).Run(),
      MergeOutcome::kCompleted);

  // Groups by the rule: cut when, before the next segment, it holds more
  // than the threshold.
  EXPECT_TRUE(Chunk(1) == Join(segments, 0, 2));
  EXPECT_TRUE(Chunk(2) == Join(segments, 2, 5));
  EXPECT_TRUE(Chunk(3) == Join(segments, 5, 6));
  EXPECT_FALSE(FileExists(dir_.Path("合成音频4.mp3")));
  EXPECT_TRUE(Output() == Join(segments, 0, 6));
  ExpectNoStagingLeft();
}

// Once a chunk exists, the group being collected joins the output in steps
// while it grows; what a step left over joins at the cut or at the end.
TEST_P(StagingLayerTest, GroupAfterTheFirstChunkJoinsTheOutputInSteps) {
  const std::vector<size_t> sizes = {10'000'001, 9'000'011, 200,
                                     70'001,     1'000'003, 20'011};
  std::vector<std::string> segments = WriteSeries(sizes);
  segments[0] = MakeSparse(1, sizes[0]);
  segments[1] = MakeSparse(2, sizes[1]);
  DiskFileSystem file_system(GetParam().second);
  FakeFields fields(std::string(kPrefix), "1");

  EXPECT_EQ(MergeJob(fields.typed, fields, dir_.path(), file_system, 10'000'000)
                .Run(),
            MergeOutcome::kCompleted);

  EXPECT_TRUE(Chunk(1) == segments[0]);
  EXPECT_TRUE(Chunk(2) == Join(segments, 1, 5));
  EXPECT_TRUE(Chunk(3) == segments[5]);
  EXPECT_TRUE(Output() == Join(segments, 0, 6));
  ExpectNoStagingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Layers, StagingLayerTest,
    testing::Values(
        std::make_pair("Nameless", DiskFileSystem::Options{true, true}),
        std::make_pair("Named", DiskFileSystem::Options{false, true}),
        std::make_pair("ThroughProcess", DiskFileSystem::Options{true, false}),
        std::make_pair("NamedThroughProcess",
                       DiskFileSystem::Options{false, false})),
    [](const auto& info) { return std::string(info.param.first); });

}  // namespace
}  // namespace segjoin

namespace segjoin {
namespace {

struct LeftOutCase {
  const char* name;
  int32_t first;
  int32_t stop;
  int32_t number;
  bool left_out;
};

class LeftOutTest : public testing::TestWithParam<LeftOutCase> {};

TEST_P(LeftOutTest, OnlyWhatComesAfterTheStop) {
  const LeftOutCase& c = GetParam();
  MergeJob::SeriesStop stop;
  stop.first = c.first;
  stop.number = c.stop;
  EXPECT_EQ(stop.LeftOut(c.number), c.left_out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftOutTest,
    testing::Values(LeftOutCase{"Joined", 1, 5, 3, false},
                    LeftOutCase{"TheStopItself", 1, 5, 5, false},
                    LeftOutCase{"AfterTheStop", 1, 5, 9, true},
                    LeftOutCase{"BeforeTheStart", 3, 5, 1, false},
                    // A series that never wrapped stops counting at the
                    // largest number.
                    LeftOutCase{"NegativeAfterAPlainSeries", 1, 5, -7, false},
                    LeftOutCase{"JoinedBeforeTheWrap", 2147483646, -2147483647,
                                2147483647, false},
                    LeftOutCase{"JoinedAfterTheWrap", 2147483646, -2147483647,
                                -2147483648, false},
                    LeftOutCase{"AfterAWrappedStop", 2147483646, -2147483647,
                                -2147483640, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace segjoin
