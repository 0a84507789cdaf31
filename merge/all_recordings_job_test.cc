/*
 * Tests AllRecordingsJob on a temporary folder on the real file system. Record writes numbered
 * segments and returns their bytes joined in order, which is the expected output. The fixture's
 * Run builds a fresh job, clears the status log and keeps the reports. Each test then compares
 * outputs byte for byte, checks the report fields and the folder listing, and checks the last
 * status text.
 */
#include "merge/all_recordings_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "merge/disk_file_system.h"
#include "merge/naming.h"
#include "merge/testing/test_support.h"

namespace segjoin {
namespace {

using testing::ElementsAre;
using testing::Field;

// Recording prefixes; each segment is named as the prefix, its number and its ending.
constexpr char kMorning[] = "2024-03-01081502";
constexpr char kNoon[] = "2024-03-01120004";
constexpr char kEvening[] = "2024-03-01193015";

class AllRecordingsTest : public testing::Test {
 protected:
  // Writes segments `numbers` of `prefix`; returns them joined in order.
  std::string Record(const std::string& prefix, const std::vector<int>& numbers,
                     const std::string& ending = ".mp3") {
    std::string joined;
    for (const int number : numbers) {
      // The content depends on the segment's number, so a wrong order or a missing segment fails
      // the byte comparison.
      const std::string content = PatternBytes(300 + number, number);
      const std::string path =
          dir_.Path(prefix + std::to_string(number) + ending);
      // Segments must be strictly older than the output for kUpToDate, because JoinOne joins again
      // when the times are equal.
      WriteRecordedEarlier(path, content);
      joined += content;
    }
    return joined;
  }

  std::string OutputOf(const std::string& prefix) {
    // Reads the output under the name AllRecordingsJob gives each recording.
    return ReadFileOrEmpty(dir_.Path(RecordingOutputName(prefix)));
  }

  std::vector<RecordingEnd> Run() {
    // Cleared so that statuses.back() comes from this run.
    fields_.statuses.clear();
    // A new job each time, because a job's reports_ are never cleared and a reused job would mix
    // runs.
    AllRecordingsJob job(fields_, dir_.path(), RealFileSystem());
    // Every folder these tests build can be listed, so Run returns true even when a recording
    // fails.
    EXPECT_TRUE(job.Run());
    std::vector<RecordingEnd> ends;
    for (const RecordingReport& report : job.reports())
      ends.push_back(report.end);
    reports_ = job.reports();
    return ends;
  }

  ScopedTempDir dir_;
  FakeFields fields_{"", ""};
  std::vector<RecordingReport> reports_;
};

TEST_F(AllRecordingsTest, EachRecordingIntoAFileOfItsOwn) {
  const std::string morning =
      Record(kMorning, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  const std::string evening = Record(kEvening, {1, 2, 3}, ".MP3");
  const std::string earlier = PatternBytes(1000, 7);
  // It has the single join's output name and must be neither taken for a recording nor
  // overwritten.
  WriteFileOrDie(dir_.Path("合成音频.mp3"), earlier);
  WriteFileOrDie(dir_.Path("desktop.ini"), "x");

  EXPECT_THAT(Run(), ElementsAre(RecordingEnd::kJoined, RecordingEnd::kJoined));

  EXPECT_TRUE(OutputOf(kMorning) == morning);
  EXPECT_TRUE(OutputOf(kEvening) == evening);
  // The single join's output is not another recording's.
  EXPECT_TRUE(ReadFileOrEmpty(dir_.Path("合成音频.mp3")) == earlier);
  EXPECT_EQ(fields_.statuses.back(), "处理完成");
  // The segments, the two extra files and one output per recording: no other file stays behind.
  EXPECT_EQ(dir_.List().size(), 12u + 3u + 2u + 2u);
}

TEST_F(AllRecordingsTest, ASecondRunChangesNothingAndANewRecordingJoinsAlone) {
  Record(kMorning, {1, 2, 3});
  Record(kNoon, {1, 2});
  EXPECT_THAT(Run(), ElementsAre(RecordingEnd::kJoined, RecordingEnd::kJoined));
  const std::vector<std::string> after_first = dir_.List();
  // Kept to show that the third run does not rewrite an output that is up to date.
  const auto morning_time = std::filesystem::last_write_time(
      PathOf(dir_.Path(RecordingOutputName(kMorning))));

  EXPECT_THAT(Run(),
              ElementsAre(RecordingEnd::kUpToDate, RecordingEnd::kUpToDate));
  // The second run writes nothing, so the listing is unchanged.
  EXPECT_EQ(dir_.List(), after_first);

  const std::string evening = Record(kEvening, {1, 2, 3, 4});
  EXPECT_THAT(Run(),
              ElementsAre(RecordingEnd::kUpToDate, RecordingEnd::kUpToDate,
                          RecordingEnd::kJoined));
  EXPECT_TRUE(OutputOf(kEvening) == evening);
  EXPECT_EQ(std::filesystem::last_write_time(
                PathOf(dir_.Path(RecordingOutputName(kMorning)))),
            morning_time);
}

TEST_F(AllRecordingsTest, ASegmentNewerThanTheOutputJoinsItAgain) {
  Record(kMorning, {1, 2});
  EXPECT_THAT(Run(), ElementsAre(RecordingEnd::kJoined));
  const std::string again = Record(kMorning, {1, 2, 3});
  // Set an hour ahead so that segment 3 is newer than the output whatever the clock's resolution.
  std::filesystem::last_write_time(
      PathOf(dir_.Path(std::string(kMorning) + "3.mp3")),
      std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));

  EXPECT_THAT(Run(), ElementsAre(RecordingEnd::kJoined));

  EXPECT_TRUE(OutputOf(kMorning) == again);
}

TEST_F(AllRecordingsTest, OneFailureDoesNotStopTheRest) {
  Record(kMorning, {1, 2});
  const std::string evening = Record(kEvening, {1, 2});
  // A folder where the morning's output would go.
  std::filesystem::create_directory(
      PathOf(dir_.Path(RecordingOutputName(kMorning))));

  // The evening recording is still joined after the morning one fails.
  EXPECT_THAT(Run(), ElementsAre(RecordingEnd::kFailed, RecordingEnd::kJoined));

  EXPECT_EQ(reports_[0].outcome, MergeOutcome::kWriteFailed);
  EXPECT_EQ(reports_[0].failed_path, dir_.Path(RecordingOutputName(kMorning)));
  EXPECT_TRUE(OutputOf(kEvening) == evening);
  // The window shows the failure once all are done.
  EXPECT_EQ(fields_.statuses.back(),
            "写入失败：" + RecordingOutputName(kMorning));
}

TEST_F(AllRecordingsTest, AGapEndsTheJoinAndSaysWhatIsLeft) {
  const std::string first_part = Record(kMorning, {1, 2, 3});
  Record(kMorning, {5, 6});

  // A gap only cuts the join short, which is no failure, so the status still ends with 处理完成.
  EXPECT_THAT(Run(), ElementsAre(RecordingEnd::kCutShort));

  EXPECT_TRUE(OutputOf(kMorning) == first_part);
  EXPECT_EQ(reports_[0].stop.segment_name, std::string(kMorning) + "4.mp3");
  EXPECT_EQ(reports_[0].left_out, 2u);
  EXPECT_EQ(reports_[0].next_number, 5);
  EXPECT_EQ(reports_[0].next_segment, std::string(kMorning) + "5.mp3");
  EXPECT_EQ(fields_.statuses.back(), "处理完成");
}

// Its first segments gone, a recording reads as 5-7 of its prefix or as
// 15-17 of a shorter one: nothing is joined on a guess.
TEST_F(AllRecordingsTest, ARecordingThatReadsTwoWaysIsLeftAlone) {
  Record(kMorning, {5, 6, 7});
  const std::string noon = Record(kNoon, {1, 2});

  EXPECT_THAT(Run(),
              ElementsAre(RecordingEnd::kUnclear, RecordingEnd::kJoined));

  EXPECT_FALSE(reports_[0].other_reading.empty());
  EXPECT_FALSE(FileExists(dir_.Path(RecordingOutputName(kMorning))));
  EXPECT_TRUE(OutputOf(kNoon) == noon);
  // The unclear text stays last although noon was joined after it, because the first failure is
  // shown again at the end.
  EXPECT_EQ(fields_.statuses.back(),
            "无法分辨：" + std::string(kMorning) + "5.mp3");
}

TEST_F(AllRecordingsTest, AFolderThatCannotBeListedStopsBeforeAnything) {
  FakeFields fields("", "");
  // A folder that does not exist, so the listing fails before any report is made.
  AllRecordingsJob job(fields, dir_.Path("missing"), RealFileSystem());

  EXPECT_FALSE(job.Run());

  EXPECT_FALSE(job.listing_error().empty());
  EXPECT_TRUE(job.reports().empty());
}

}  // namespace
}  // namespace segjoin
