/*
 * Tests the folder-name series finder. The fixed cases cover how names split into recordings, how
 * spellings and case twins are handled, near-tie readings, gap and short-segment ranges,
 * exact-prefix matching, lookup by file name, and the typed-number prefix check on a real
 * temporary folder. Helpers turn plain names into FolderEntry lists and reduce the series found to
 * Expected summaries of prefix, first, last and count, so one EXPECT_EQ compares a whole result.
 * RandomCard builds a shuffled card together with the recordings it holds, which the finder must
 * return in prefix order.
 */
#include "merge/series_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "merge/disk_file_system.h"
#include "merge/testing/test_support.h"

namespace segjoin {
namespace {

// A series as the test states it: prefix, first, last, count.
struct Expected {
  std::string prefix;
  int32_t first;
  int32_t last;
  size_t count;
  bool operator==(const Expected&) const = default;
};

// Lets gtest print each Expected inside a failing vector comparison.
std::ostream& operator<<(std::ostream& os, const Expected& e) {
  return os << e.prefix << " " << e.first << "-" << e.last << " (" << e.count
            << ")";
}

// Keeps only what the tests state about each series, in the finder's order. first() and last()
// read the front and back members, so every series passed in must have at least one.
std::vector<Expected> Summary(const std::vector<Series>& found) {
  std::vector<Expected> summary;
  for (const Series& one : found)
    summary.push_back(
        {one.prefix, one.first(), one.last(), one.members.size()});
  return summary;
}

// Every name gets size 300 and modified time 0, so only the names differ between entries.
std::vector<FolderEntry> Files(const std::vector<std::string>& names) {
  std::vector<FolderEntry> files;
  for (const std::string& name : names) files.push_back({name, 300, 0});
  return files;
}

// The names of `prefix` first to last.
std::vector<std::string> Recording(const std::string& prefix, int first,
                                   int last,
                                   const std::string& ending = ".mp3") {
  std::vector<std::string> names;
  // Yields nothing when first exceeds last. Numbers are plain decimal, so Recording("take", 9, 10)
  // gives take9.mp3 and take10.mp3.
  for (int number = first; number <= last; ++number)
    names.push_back(prefix + std::to_string(number) + ending);
  return names;
}

std::vector<std::string> Both(std::vector<std::string> a,
                              const std::vector<std::string>& b) {
  // `a` arrives by value and gets `b` appended, so calls can nest to join several lists without
  // touching the caller's vectors.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct SplitCase {
  std::string name;
  std::vector<std::string> names;
  std::vector<Expected> series;
};

// A failing parameter is shown by its case name rather than by its lists of names.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitTest : public testing::TestWithParam<SplitCase> {};

// Besides matching the summary, each of these splits must be clear: no series may carry an
// other_reading.
TEST_P(SplitTest, EachSeriesComesOutWhole) {
  const std::vector<Series> found = FindSeries(Files(GetParam().names));

  EXPECT_EQ(Summary(found), GetParam().series);
  for (const Series& one : found)
    EXPECT_TRUE(one.other_reading.empty()) << one.prefix;
}

// The last argument names each instance after its case, so every case name must be a valid test
// name.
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
        // Both read as 2024-03-010 815021... and 930151... too: one series
        // fewer, but with breaks and no start at 1.
        SplitCase{
            "SameDayRecordings",
            Both(Recording("2024-03-01081502", 1, 12),
                 Recording("2024-03-01093015", 1, 8)),
            {{"2024-03-01081502", 1, 12, 12}, {"2024-03-01093015", 1, 8, 8}}},
        SplitCase{
            "SameDayOneSegmentEach",
            Both(Recording("2023-05-20184601", 1, 1),
                 Recording("2023-05-20190215", 1, 1)),
            {{"2023-05-20184601", 1, 1, 1}, {"2023-05-20190215", 1, 1, 1}}},
        SplitCase{"OneFileAlone",
                  {"2023-05-201846011.mp3"},
                  {{"2023-05-20184601", 1, 1, 1}}},
        SplitCase{"GapInside",
                  Both(Recording("take", 1, 4), Recording("take", 6, 9)),
                  {{"take", 1, 9, 8}}},
        // take1 would read take10 ... take19, take110 ... as 0-999 with
        // no break; take's own gaps must not hand it the series.
        SplitCase{
            "GapEveryHundred",
            Both(Both(Recording("take", 1, 99), Recording("take", 101, 199)),
                 Both(Recording("take", 201, 299),
                      Recording("take", 301, 399))),
            {{"take", 1, 399, 396}}},
        SplitCase{"UpperCaseEnding",
                  Both(Recording("2024-03-01081502", 1, 3, ".MP3"),
                       Recording("2024-03-01081502", 4, 5, ".Mp3")),
                  {{"2024-03-01081502", 1, 5, 5}}},
        SplitCase{"StrayFilesAreNoSeries",
                  Both(Recording("2024-03-01081502", 1, 3),
                       {"desktop.ini", ".DS_Store", "._2024-03-010815021.mp3",
                        "2024-03-010815021 (1).mp3", "2024-03-010815024.wav",
                        "notes 3.txt", "合成音频.mp3", "合成音频1.mp3",
                        "合成音频2.MP3", "2024-03-01081502_合成音频.mp3",
                        "._合成音频.mp3"}),
                  {{"2024-03-01081502", 1, 3, 3}}},
        SplitCase{"EmptyPrefixAndOthersLeftOut",
                  {"1.mp3", "2.mp3", "notes.mp3", "p01.mp3", "p1.txt"},
                  {{"", 1, 2, 2}, {"p0", 1, 1, 1}}}),
    [](const auto& info) { return info.param.name; });

// "p2.mp3" and "p2.MP3" count as one member. Which spelling becomes the member and which becomes
// the twin is left open, so either is accepted, but NameOf must give one of them for number 2.
TEST(FindSeriesTest, TwinNamesAreNotedAndCountedOnce) {
  const std::vector<Series> found =
      FindSeries(Files({"p1.mp3", "p2.mp3", "p2.MP3", "p3.mp3"}));

  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(Summary(found)[0], (Expected{"p", 1, 3, 3}));
  ASSERT_EQ(found[0].case_twins.size(), 1u);
  EXPECT_TRUE(found[0].case_twins[0] == "p2.MP3" ||
              found[0].case_twins[0] == "p2.mp3");
  EXPECT_TRUE(found[0].NameOf(found[0].members[1]) == "p2.mp3" ||
              found[0].NameOf(found[0].members[1]) == "p2.MP3");
}

// NameOf rebuilds a name from the prefix, the number and that member's own ending, so mixed case
// within one series comes back as each file spells it.
TEST(FindSeriesTest, EachMemberKeepsItsSpelling) {
  const std::vector<Series> found =
      FindSeries(Files({"p1.MP3", "p2.mp3", "p3.Mp3"}));

  ASSERT_EQ(found.size(), 1u);
  std::vector<std::string> names;
  for (const SeriesMember& member : found[0].members)
    names.push_back(found[0].NameOf(member));
  EXPECT_EQ(names, (std::vector<std::string>{"p1.MP3", "p2.mp3", "p3.Mp3"}));
}

// The first segments already gone: 5-7 of "2023-05-20184601" is likelier
// than 15-17 of "2023-05-2018460", but not by enough to join on.
TEST(FindSeriesTest, AnAlmostAsGoodOtherSplitIsNamed) {
  // Numbers 5..7 under the full prefix compete with 15..17 under a prefix one digit shorter. The
  // full prefix wins, and the shorter one is named as the other reading.
  const std::vector<Series> found =
      FindSeries(Files(Recording("2023-05-20184601", 5, 7)));

  ASSERT_EQ(Summary(found),
            (std::vector<Expected>{{"2023-05-20184601", 5, 7, 3}}));
  EXPECT_EQ(found[0].other_reading,
            (std::vector<std::string>{"2023-05-2018460"}));
}

// Both with their first segments gone, two recordings of one day read as
// one series of "2024-12-0802" (143622-143629, 424433-424439) save a series
// and a late start, but start later still and jump far.
TEST(FindSeriesTest, TwoRecordingsThatStartLateStayTwo) {
  const std::vector<Series> found =
      FindSeries(Files(Both(Recording("2024-12-08021436", 2, 9),
                            Recording("2024-12-08024243", 3, 9))));

  // Series come out sorted by prefix, so the recording at the earlier time comes first.
  EXPECT_EQ(Summary(found),
            (std::vector<Expected>{{"2024-12-08021436", 2, 9, 8},
                                   {"2024-12-08024243", 3, 9, 7}}));
}

// "x1" and "x100000000000" share no prefix under which both are numbers of
// at most ten digits: each is then read on its own, and neither is lost.
TEST(FindSeriesTest, NamesNoSplitExplainsTogetherComeOutAlone) {
  const std::vector<Series> found =
      FindSeries(Files({"x1.mp3", "x100000000000.mp3"}));

  // The second name falls under "x10000000000" with the remainder "0": first and last are both 0,
  // with one member.
  EXPECT_EQ(Summary(found),
            (std::vector<Expected>{{"x", 1, 1, 1}, {"x10000000000", 0, 0, 1}}));
}

// Members 1, 2, 3, 6 and 8 with sizes 300, 10, 20, 300 and 0. Gaps are 4-5 and 7. The adjacent
// short members 2 and 3 merge into one range while 8 stands alone. The total is 300+10+20+300+0 =
// 630.
TEST(SeriesTest, GapsAndShortOnesAsRanges) {
  Series series;
  series.prefix = "p";
  for (const auto& [number, size] :
       {std::pair{1, 300}, {2, 10}, {3, 20}, {6, 300}, {8, 0}})
    series.members.push_back({number, static_cast<uint64_t>(size), 0, ".mp3"});
  EXPECT_EQ(series.Gaps(), (std::vector<NumberRange>{{4, 5}, {7, 7}}));
  EXPECT_EQ(series.ShortOnes(), (std::vector<NumberRange>{{2, 3}, {8, 8}}));
  EXPECT_EQ(series.total_size(), 630u);
}

// Of the eight names only p1, p2.MP3 and p10 qualify. p02 has a leading zero, q1 has another
// prefix, p3.txt another ending, p.mp3 no number, and p-1 a sign.
TEST(SegmentsOfTest, ExactlyThePrefixInAnyCase) {
  const std::vector<SeriesMember> members =
      SegmentsOf(Files({"p1.mp3", "p2.MP3", "p02.mp3", "q1.mp3", "p3.txt",
                        "p10.mp3", "p.mp3", "p-1.mp3"}),
                 "p");

  std::vector<int32_t> numbers;
  for (const SeriesMember& member : members) numbers.push_back(member.number);
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2, 10}));
  // members[1] is number 2, which keeps its upper-case ending.
  EXPECT_EQ(members[1].ending, ".MP3");
}

TEST(SeriesHoldingTest, FindsTheSeriesOfAName) {
  const std::vector<Series> found =
      FindSeries(Files(Both(Recording("2024-03-01081502", 1, 12),
                            Recording("2024-03-01093015", 1, 8))));

  const Series* holding = SeriesHolding(found, "2024-03-010815021.mp3");
  ASSERT_NE(holding, nullptr);
  EXPECT_EQ(holding->prefix, "2024-03-01081502");
  // This name would be number 9 of the second recording, which only runs to 8, so no series holds
  // it.
  EXPECT_EQ(SeriesHolding(found, "2024-03-010930159.mp3"), nullptr);
  EXPECT_EQ(SeriesHolding(found, "notes.txt"), nullptr);
}

struct TypedNumberCase {
  const char* name;
  const char* prefix;
  const char* holding;  // the series' prefix, or "" for none
};

class NumberInPrefixTest : public testing::TestWithParam<TypedNumberCase> {};

// Builds a real folder with both recordings plus sub/take1..3, each 300 bytes from PatternBytes,
// then asks about a typed prefix. An empty optional is compared as the empty string.
TEST_P(NumberInPrefixTest, FindsTheSeriesOfTheTypedFile) {
  ScopedTempDir dir;
  // The subfolder must exist before files are written into it.
  std::filesystem::create_directory(PathOf(dir.Path("sub")));
  for (const std::string& name : Both(Both(Recording("2024-03-01081502", 1, 12),
                                           Recording("2024-03-01093015", 1, 8)),
                                      Recording("sub/take", 1, 3)))
    WriteFileOrDie(dir.Path(name), PatternBytes(300, 1));

  const std::optional<Series> holding =
      SeriesOfNumberInPrefix(RealFileSystem(), dir.path(), GetParam().prefix);

  EXPECT_EQ(holding ? holding->prefix : "", GetParam().holding);
}

// "sub/take2" names sub/take2.mp3 and yields the series under the bare "take". A series' own
// prefix, a number naming no file, and a prefix without a final digit all give nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberInPrefixTest,
    testing::Values(
        TypedNumberCase{"FirstFileTypedWhole", "2024-03-010815021",
                        "2024-03-01081502"},
        TypedNumberCase{"LaterFile", "2024-03-010930158", "2024-03-01093015"},
        TypedNumberCase{"InAFolder", "sub/take2", "take"},
        TypedNumberCase{"TheSeriesOwnPrefix", "2024-03-01081502", ""},
        TypedNumberCase{"NoSuchFile", "2024-03-010815029999", ""},
        TypedNumberCase{"NoDigitAtTheEnd", "take", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A card as a recorder leaves it: several recordings of one day, most
// counting from 1, some with segments gone, some with a short or empty last
// segment still being written, some in upper case, beside what computers
// leave on cards and what earlier joins wrote.
struct Card {
  std::vector<FolderEntry> files;
  std::vector<Expected> recordings;
};

Card RandomCard(std::mt19937& random) {
  // Uniform over 0..n-1; n must be at least 1.
  auto below = [&](int n) {
    return static_cast<int>(
        std::uniform_int_distribution<int>(0, n - 1)(random));
  };
  Card card;
  // Two digits, with a leading zero.
  auto two = [](int n) {
    return std::string(n < 10 ? "0" : "") + std::to_string(n);
  };
  // Years 2020..2029, months 1..12 and days 1..28, each two digits, so every prefix is the date
  // followed by six digits of time.
  const std::string date = "20" + two(20 + below(10)) + "-" +
                           two(1 + below(12)) + "-" + two(1 + below(28));
  std::set<std::string> prefixes;
  const int count = 2 + below(3);
  // The set drops repeated times, so drawing goes on until there are 2 to 4 distinct prefixes.
  while (static_cast<int>(prefixes.size()) < count) {
    prefixes.insert(date + two(below(24)) + two(below(60)) + two(below(60)));
  }
  for (const std::string& prefix : prefixes) {
    // Mostly short recordings, some of thousands of segments.
    const int sizes[] = {1,  2,   3,   9,   10,   11,   12,  20,
                         99, 100, 101, 250, 1000, 1234, 3000};
    const int last =
        below(3) == 0 ? sizes[below(std::size(sizes))] : 1 + below(30);
    const std::string ending = below(3) == 0 ? ".MP3" : ".mp3";
    // Now and then the first segments are gone already.
    const int first = last > 8 && below(6) == 0 ? 2 + below(5) : 1;
    // Segments gone between the first and the last.
    std::set<int> gone;
    // Needs at least two numbers strictly inside first..last. Up to four draws pick from
    // first+1..last-1, so the first and last segments always stay and Expected's range holds.
    // Repeated draws remove fewer.
    if (last - first > 2 && below(2) == 0) {
      for (int i = below(4) + 1; i > 0; --i)
        gone.insert(first + 1 + below(last - first - 1));
    }
    Expected expected{prefix, first, last, 0};
    for (int number = first; number <= last; ++number) {
      if (gone.count(number)) continue;
      // Ordinary segments get 1000..100999 bytes, and each file's modified time is its number.
      uint64_t size = 1000 + below(100000);
      // One last segment in three is a stub still being written, of 0 or 120 bytes. It is still
      // counted, so the finder must keep short and empty last segments.
      if (number == last && below(3) == 0) size = below(2) ? 0 : 120;
      card.files.push_back(
          {prefix + std::to_string(number) + ending, size, number});
      ++expected.count;
    }
    card.recordings.push_back(expected);
    // Beside some recordings, the output of an earlier join, and an AppleDouble file and a copy of
    // segment 1.
    if (below(2) == 0)
      card.files.push_back({prefix + "_合成音频.mp3", 5000, 99999});
    if (below(3) == 0) {
      card.files.push_back({"._" + prefix + "1" + ending, 4096, 0});
      card.files.push_back({prefix + "1 (1)" + ending, 5000, 0});
    }
  }
  for (const char* stray :
       {"desktop.ini", ".DS_Store", "合成音频.mp3", "合成音频1.mp3",
        "合成音频2.mp3", "memo.wav", "readme.txt"}) {
    // Each common stray file is present with even odds.
    if (below(2) == 0) card.files.push_back({stray, 100, 0});
  }
  // Shuffled so the finder cannot lean on the order of the listing.
  std::shuffle(card.files.begin(), card.files.end(), random);
  return card;
}

TEST(RandomCardTest, EveryRecordingIsFoundWhole) {
  // Each seed gives one reproducible card, and a failure reports its seed.
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 random(seed);
    const Card card = RandomCard(random);

    const std::vector<Series> found = FindSeries(card.files);

    EXPECT_EQ(Summary(found), card.recordings) << "seed " << seed;
    // Only a recording that starts late can be read another way.
    for (const Series& one : found)
      EXPECT_TRUE(one.first() > 1 || one.other_reading.empty())
          << "seed " << seed;
  }
}

}  // namespace
}  // namespace segjoin
