/*
 * Checks the range and size texts directly, then runs the whole --list command on temporary
 * folders and compares its exact output and exit code. The listing tests also check that stray and
 * unnumbered names stay out of the series, that the first listing leaves the folder's names as
 * they were, and that a refused listing is reported on standard error.
 */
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

TEST(DescribeTest, RangesAndSizesAsPeopleReadThem) {
  // {4, 5} joins with a hyphen and {7, 7} shows one number; the next call stops after two ranges.
  EXPECT_EQ(DescribeRanges({{4, 5}, {7, 7}}), "4-5, 7");
  EXPECT_EQ(DescribeRanges({{1, 1}, {3, 3}, {5, 5}}, 2), "1, 3, ...");
  EXPECT_EQ(DescribeSize(199), "199 bytes");
  // 3 << 20 is 3145728 bytes, which is 3072 KiB, so one more division gives 3.0 MiB.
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
  // A name with no trailing number, which the expected output shows in no series.
  WriteFileOrDie(dir.Path("合成音频.mp3"), PatternBytes(50, 0));
  // Taken before the run, so that the last check shows the listing changed no names in the folder.
  const std::vector<std::string> before = dir.List();

  std::ostringstream out, err;
  const int exit_code = RunCommandLine({"--list", "--dir", dir.path()}, out,
                                       err, {}, RealFileSystem());

  EXPECT_EQ(exit_code, kExitCompleted);
  // In the expected text, 9200 bytes is about 8.98 KiB and prints as 9.0 KiB, while the 雨 series
  // of 2 × 300 bytes stays under 1024 and prints as 600 bytes.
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

// Two recordings of one day, one of them copied from a card in upper case,
// beside what computers and earlier joins leave on a card.
TEST(ListTest, SameDayRecordingsInAnyCaseAmongStrays) {
  ScopedTempDir dir;
  for (int number = 1; number <= 12; ++number)
    WriteFileOrDie(
        dir.Path("2024-03-01081502" + std::to_string(number) + ".MP3"),
        PatternBytes(300, number));
  for (int number = 1; number <= 8; ++number)
    WriteFileOrDie(
        dir.Path("2024-03-01093015" + std::to_string(number) + ".mp3"),
        PatternBytes(400, number));
  // None of these names appear in the expected output, which lists only the two numbered groups,
  // the upper-case .MP3 one included.
  for (const char* stray :
       {"desktop.ini", ".DS_Store", "._2024-03-010815021.MP3",
        "2024-03-010930151 (1).mp3", "合成音频.mp3", "合成音频1.mp3",
        "2024-03-01081502_合成音频.mp3", "memo.wav"})
    WriteFileOrDie(dir.Path(stray), PatternBytes(300, 0));

  std::ostringstream out, err;
  const int exit_code = RunCommandLine({"--list", "--dir", dir.path()}, out,
                                       err, {}, RealFileSystem());

  EXPECT_EQ(exit_code, kExitCompleted);
  EXPECT_EQ(err.str(), "");
  // 12 × 300 = 3600 bytes prints as 3.5 KiB, and 8 × 400 = 3200 bytes prints as 3.1 KiB.
  EXPECT_EQ(out.str(),
            "2024-03-01081502: 1-12, 12 segments, 3.5 KiB\n"
            "2024-03-01093015: 1-8, 8 segments, 3.1 KiB\n\n"
            "segjoin-cli --dir " +
                dir.path() + " 2024-03-01081502 1\n" + "segjoin-cli --dir " +
                dir.path() + " 2024-03-01093015 1\n");
}

TEST(ListTest, AFolderThatCannotBeListedIsSaidToBeSo) {
  ScopedTempDir dir;
  WriteFileOrDie(dir.Path("p1.mp3"), PatternBytes(300, 1));
  // Used in place of the real file system; the expected error shows its listing of the folder
  // fails with a denied permission.
  UnlistableFileSystem file_system;

  std::ostringstream out, err;
  const int exit_code = RunCommandLine({"--list", "--dir", dir.path()}, out,
                                       err, {}, file_system);

  // A folder that cannot be listed has its own exit code and leaves standard output empty.
  EXPECT_EQ(exit_code, kExitNoFolder);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(),
            "segjoin-cli: cannot list " + dir.path() + ": Permission denied\n");
}

}  // namespace
}  // namespace segjoin
