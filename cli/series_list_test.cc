#include "cli/series_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "merge/disk_file_system.h"
#include "merge/platform.h"
#include "merge/testing/test_support.h"

namespace segjoin {
namespace {

// A series as the test states it: prefix, first, last, count.
struct Expected {
  std::string prefix;
  int32_t first;
  int32_t last;
  size_t count;
};

struct SplitCase {
  std::string name;
  std::vector<std::string> names;
  std::vector<Expected> series;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

// The names of "2023-05-20184601" 1 to `last`.
std::vector<std::string> Recording(const std::string& prefix, int first,
                                   int last) {
  std::vector<std::string> names;
  for (int number = first; number <= last; ++number)
    names.push_back(prefix + std::to_string(number) + ".mp3");
  return names;
}

std::vector<std::string> Both(std::vector<std::string> a,
                              const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class SplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, EachSeriesComesOutWhole) {
  std::vector<FolderFile> files;
  for (const std::string& name : GetParam().names) files.push_back({name, 300});

  const std::vector<Series> found = FindSeries(files);

  ASSERT_EQ(found.size(), GetParam().series.size());
  for (size_t i = 0; i < found.size(); ++i) {
    const Expected& want = GetParam().series[i];
    EXPECT_EQ(found[i].prefix, want.prefix);
    EXPECT_EQ(found[i].first(), want.first) << want.prefix;
    EXPECT_EQ(found[i].last(), want.last) << want.prefix;
    EXPECT_EQ(found[i].members.size(), want.count) << want.prefix;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTest,
    testing::Values(
        // The recorder's prefixes end in digits: 1..12 must not come out
        // as 2023-05-2018460 11..19 and 110..112.
        SplitCase{"PrefixEndingInDigits",
                  Recording("2023-05-20184601", 1, 12),
                  {{"2023-05-20184601", 1, 12, 12}}},
        SplitCase{
            "TwoRecordingsSideBySide",
            Both(Recording("2023-05-20184601", 1, 11),
                 Recording("2023-05-20190233", 1, 3)),
            {{"2023-05-20184601", 1, 11, 11}, {"2023-05-20190233", 1, 3, 3}}},
        SplitCase{"OneFileAlone",
                  {"2023-05-201846011.mp3"},
                  {{"2023-05-20184601", 1, 1, 1}}},
        SplitCase{"GapInside",
                  Both(Recording("take", 1, 4), Recording("take", 6, 9)),
                  {{"take", 1, 9, 8}}},
        // take1 would read take10 ... take19, take110 ... as 0-999 with
        // few breaks; take's own gaps must not hand it the series.
        SplitCase{
            "GapEveryHundred",
            Both(Both(Recording("take", 1, 99), Recording("take", 101, 199)),
                 Both(Recording("take", 201, 299),
                      Recording("take", 301, 399))),
            {{"take", 1, 399, 396}}},
        SplitCase{"EmptyPrefixAndOthersLeftOut",
                  {"1.mp3", "2.mp3", "notes.mp3", "p01.mp3", "p1.txt"},
                  {{"", 1, 2, 2}, {"p0", 1, 1, 1}}}),
    [](const auto& info) { return info.param.name; });

TEST(SeriesTest, GapsAndShortOnesAsRanges) {
  const Series series{"p", {{1, 300}, {2, 10}, {3, 20}, {6, 300}, {8, 0}}};
  EXPECT_EQ(series.Gaps(), (std::vector<NumberRange>{{4, 5}, {7, 7}}));
  EXPECT_EQ(series.ShortOnes(), (std::vector<NumberRange>{{2, 3}, {8, 8}}));
  EXPECT_EQ(series.total_size(), 630u);
  EXPECT_EQ(DescribeRanges(series.Gaps()), "4-5, 7");
  EXPECT_EQ(DescribeRanges({{1, 1}, {3, 3}, {5, 5}}, 2), "1, 3, ...");
  EXPECT_EQ(DescribeSize(199), "199 bytes");
  EXPECT_EQ(DescribeSize(3 << 20), "3.0 MiB");
}

TEST(ListTest, PrintsEachSeriesThenTheCommands) {
  ScopedTempDir dir;
  // 4 is missing; 6 and 12 are too short to count.
  for (const int number : {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12})
    WriteFileOrDie(
        dir.Path("2023-05-20184601" + std::to_string(number) + ".mp3"),
        PatternBytes(number == 6 || number == 12 ? 100 : 1000, number));
  for (const int number : {0, 1})
    WriteFileOrDie(dir.Path("雨 " + std::to_string(number) + ".mp3"),
                   PatternBytes(300, number));
  WriteFileOrDie(dir.Path("合成音频.mp3"), PatternBytes(50, 0));
  const std::vector<std::string> before = dir.List();

  std::ostringstream out, err;
  const int exit_code = RunCommandLine({"--list", "--dir", dir.path()}, out,
                                       err, {}, RealFileSystem());

  EXPECT_EQ(exit_code, kExitCompleted);
  EXPECT_EQ(err.str(), "");
  // A prefix with a space, quoted for the shell the user types into.
  const std::string rain = kPathSeparator == '/' ? "'雨 '" : "\"雨 \"";
  // 9 × 1000 + 2 × 100 bytes.
  EXPECT_EQ(out.str(),
            "2023-05-20184601: 1-12, 11 segments, 9.0 KiB; "
            "missing 4; under 200 bytes 6, 12\n" +
                rain + ": 0-1, 2 segments, 600 bytes\n\n" +
                "segjoin-cli --dir " + dir.path() + " 2023-05-20184601 1\n" +
                "segjoin-cli --dir " + dir.path() + " " + rain + " 0\n");
  EXPECT_EQ(dir.List(), before);
}

}  // namespace
}  // namespace segjoin
