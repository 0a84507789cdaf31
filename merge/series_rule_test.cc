/*
 * Table tests of the segment rule. One table maps SegmentFacts to the state JudgeSegment gives.
 * Another checks the reason SeriesEndOf gives for facts that end a series. A last test pins
 * IsLongEnoughForSegment at kMinimumSegmentSize.
 */
#include "merge/series_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace segjoin {
namespace {

struct RuleCase {
  const char* name;
  SegmentFacts facts;
  SegmentState state;
};

class SeriesRuleTest : public testing::TestWithParam<RuleCase> {};

TEST_P(SeriesRuleTest, DecidesWhatTheFileMeansForTheSeries) {
  EXPECT_EQ(JudgeSegment(GetParam().facts), GetParam().state);
}

// One byte above kMaximumSegmentSize, so k2GiB - 1 is the largest size still present.
constexpr uint64_t k2GiB = uint64_t{1} << 31;

// Facts are given in field order (plain_file, size, opened, being_written), leaving exists and
// refused_link false; JudgeSegment never reads exists.
INSTANTIATE_TEST_SUITE_P(
    Cases, SeriesRuleTest,
    testing::Values(
        RuleCase{"Segment", {true, 300, true, false}, SegmentState::kPresent},
        // Read, and then held to the minimum by what arrives.
        RuleCase{
            "ShortButOpened", {true, 10, true, false}, SegmentState::kPresent},
        RuleCase{
            "Largest", {true, k2GiB - 1, true, false}, SegmentState::kPresent},
        RuleCase{"Missing", {false, 0, false, false}, SegmentState::kEndsSeries},
        RuleCase{
            "NoPlainFile", {false, 300, false, false}, SegmentState::kEndsSeries},
        RuleCase{"Empty", {true, 0, true, false}, SegmentState::kEndsSeries},
        RuleCase{"TooLarge", {true, k2GiB, true, false}, SegmentState::kEndsSeries},
        RuleCase{"StillBeingWritten",
                 {true, 300, false, true},
                 SegmentState::kEndsSeries},
        RuleCase{"BeingWrittenThoughOpened",
                 {true, 300, true, true},
                 SegmentState::kEndsSeries},
        // No rights, or an I/O error: a read failure, not the end.
        RuleCase{"CannotBeOpened",
                 {true, 300, false, false},
                 SegmentState::kUnreadable},
        RuleCase{"CannotBeOpenedAtTheMinimum",
                 {true, kMinimumSegmentSize, false, false},
                 SegmentState::kUnreadable},
        // A stub the recorder left: the end, whether readable or not.
        RuleCase{"CannotBeOpenedBelowTheMinimum",
                 {true, kMinimumSegmentSize - 1, false, false},
                 SegmentState::kEndsSeries},
        RuleCase{"CannotBeOpenedAndTooLarge",
                 {true, k2GiB, false, false},
                 SegmentState::kEndsSeries}),
    [](const auto& info) { return std::string(info.param.name); });

struct EndCase {
  const char* name;
  SegmentFacts facts;
  SeriesEnd end;
};

class SeriesEndTest : public testing::TestWithParam<EndCase> {};

// What a front end tells the user when the series stops at a file.
TEST_P(SeriesEndTest, SaysWhyTheSeriesEnded) {
  // Each case must first be one at which JudgeSegment ends the series, or the reason it is given
  // would mean nothing.
  ASSERT_EQ(JudgeSegment(GetParam().facts), SegmentState::kEndsSeries);
  EXPECT_EQ(SeriesEndOf(GetParam().facts), GetParam().end);
}

// Here exists comes fifth and refused_link sixth. BeingWritten has plain_file false yet gets
// kBeingWritten, because SeriesEndOf checks being_written before plain_file.
INSTANTIATE_TEST_SUITE_P(
    Cases, SeriesEndTest,
    testing::Values(
        EndCase{
            "Missing", {false, 0, false, false, false}, SeriesEnd::kMissing},
        EndCase{"Folder", {false, 0, false, false, true}, SeriesEnd::kNotAFile},
        // Windows cannot open it to see what it is.
        EndCase{"BeingWritten",
                {false, 0, false, true, true},
                SeriesEnd::kBeingWritten},
        EndCase{"Empty", {true, 0, true, false, true}, SeriesEnd::kShort},
        EndCase{"StubWithoutRights",
                {true, kMinimumSegmentSize - 1, false, false, true},
                SeriesEnd::kShort},
        EndCase{
            "TooLarge", {true, k2GiB, true, false, true}, SeriesEnd::kTooLarge},
        // Not missing: there, and refused.
        EndCase{"OtherUsersLink",
                {false, 0, false, false, true, true},
                SeriesEnd::kRefusedLink}),
    [](const auto& info) { return std::string(info.param.name); });

// The boundary: kMinimumSegmentSize itself is long enough, one byte less is not.
TEST(SegmentLengthRuleTest, WhatArrivesMustReachTheMinimum) {
  EXPECT_FALSE(IsLongEnoughForSegment(kMinimumSegmentSize - 1));
  EXPECT_TRUE(IsLongEnoughForSegment(kMinimumSegmentSize));
}

}  // namespace
}  // namespace segjoin
