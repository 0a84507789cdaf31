#include "ui/status_field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "merge/merge_job.h"

namespace segjoin {
namespace {

using std::chrono::milliseconds;
using Clock = AnnouncementPace::Clock;

struct EndCase {
  const char* name;
  std::string text;
  bool shows_end;
};

class StatusEndTest : public testing::TestWithParam<EndCase> {};

TEST_P(StatusEndTest, ProgressKeepsItsNumberAndEveryOtherTextItsVerdict) {
  EXPECT_EQ(StatusShowsItsEnd(GetParam().text), GetParam().shows_end);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StatusEndTest,
    testing::Values(
        EndCase{"Progress", std::string(kProgressTextPrefix) + "p12.mp3", true},
        EndCase{"Completed", std::string(kCompletedText), false},
        EndCase{"NoSegment", std::string(kNoSegmentText), false},
        EndCase{"ReadFailed", std::string(kReadFailedTextPrefix) + "p1.mp3",
                false},
        EndCase{"WriteFailed",
                std::string(kWriteFailedTextPrefix) + "合成音频.mp3", false},
        EndCase{"Refused", std::string(kRefusedTextPrefix) + "p2.mp3", false},
        EndCase{"NotStarted", std::string(kJobNotStartedText), false}),
    [](const auto& info) { return std::string(info.param.name); });

// One job's texts at the given times (milliseconds from its start), then its
// end: when a listener is told the field's text.
struct PaceCase {
  const char* name;
  std::vector<int> texts_at;
  int ends_at;
  // Times of the announcements, the held ones told at their due times.
  std::vector<int> told_at;
};

class AnnouncementPaceTest : public testing::TestWithParam<PaceCase> {};

TEST_P(AnnouncementPaceTest, TellsTheFirstAndTheLastAndOneEveryTwoSeconds) {
  const PaceCase& c = GetParam();
  const Clock::time_point start{};
  const auto at = [&](int ms) { return start + milliseconds(ms); };
  AnnouncementPace pace;
  std::vector<int> told_at;
  // Plays the window's timer: a held text is told when it falls due, before
  // anything later happens.
  const auto run_timer_until = [&](int ms) {
    while (pace.Due() && *pace.Due() <= at(ms)) {
      const int due = static_cast<int>(
          std::chrono::duration_cast<milliseconds>(*pace.Due() - start)
              .count());
      ASSERT_TRUE(pace.ReachDue(at(due)));
      told_at.push_back(due);
    }
  };
  pace.StartJob();
  for (int ms : c.texts_at) {
    run_timer_until(ms);
    if (pace.TakeText(at(ms))) told_at.push_back(ms);
  }
  run_timer_until(c.ends_at);
  if (pace.EndJob(at(c.ends_at))) told_at.push_back(c.ends_at);
  run_timer_until(c.ends_at + 10'000);
  EXPECT_EQ(told_at, c.told_at);
  EXPECT_FALSE(pace.Due());  // nothing more is held
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, AnnouncementPaceTest,
    testing::Values(
        // 处理有问题，请检测 alone: told once, not again at the end.
        PaceCase{"OneText", {0}, 1, {0}},
        // Three segments and 处理完成 within a moment: the first, and the
        // last once the first has been heard.
        PaceCase{"ShortJob", {0, 1, 2, 3}, 4, {0, 500}},
        // A text every 100 ms for 5 s: the first, then the text of each
        // 2-second mark, then the last.
        PaceCase{"LongJob",
                 [] {
                   std::vector<int> times;
                   for (int ms = 0; ms <= 5000; ms += 100) times.push_back(ms);
                   return times;
                 }(),
                 5000,
                 {0, 2000, 4000, 5000}},
        // Texts far apart are each told as they come.
        PaceCase{"SlowJob", {0, 2500, 6000}, 6000, {0, 2500, 6000}},
        // The last text needs no 2 s after the one before, only the time to
        // have heard it.
        PaceCase{"EndSoonAfterATold", {0, 2000, 2100}, 2100, {0, 2000, 2500}},
        PaceCase{"EndLaterAfterATold", {0, 2000, 2700}, 2700, {0, 2000, 2700}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnnouncementPaceTest, EveryJobStartsAfresh) {
  AnnouncementPace pace;
  const Clock::time_point start{};
  pace.StartJob();
  EXPECT_TRUE(pace.TakeText(start));
  EXPECT_FALSE(pace.TakeText(start + milliseconds(10)));
  EXPECT_FALSE(pace.EndJob(start + milliseconds(20)));
  // The next job's first text is told at once, and the last one held of the
  // job before is dropped.
  pace.StartJob();
  EXPECT_TRUE(pace.TakeText(start + milliseconds(30)));
  EXPECT_FALSE(pace.Due());
  EXPECT_FALSE(pace.EndJob(start + milliseconds(40)));
  // A text outside a job, as when none could start, waits only for the one
  // before to have been heard.
  EXPECT_FALSE(pace.TakeText(start + milliseconds(50)));
  EXPECT_EQ(pace.Due(), start + milliseconds(530));
  EXPECT_TRUE(pace.ReachDue(start + milliseconds(530)));
}

}  // namespace
}  // namespace segjoin
