// The command line on a card of many recordings: --all, -o FILE, and what
// it says about a card it cannot read or a recording not yet ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/testing/run_cli.h"
#include "merge/disk_file_system.h"
#include "merge/naming.h"
#include "merge/testing/test_support.h"

namespace segjoin {
namespace {

using testing::HasSubstr;

using Result = CliResult;

// Each test gets its own temporary folder, dir_, standing for the card. Record fills it with
// segments named prefix, number and .mp3, the naming that every expected message below relies on.
class CardTest : public testing::Test {
 protected:
  // Writes segments `numbers` of `prefix`, recorded a while ago; returns
  // them joined.
  std::string Record(const std::string& prefix,
                     const std::vector<int>& numbers) {
    std::string joined;
    for (const int number : numbers) {
      const std::string content = PatternBytes(300 + number, number);
      const std::string path =
          dir_.Path(prefix + std::to_string(number) + ".mp3");
      // The segments are dated earlier, so any output a join writes afterwards is newer than they
      // are; --all takes a newer output as up to date.
      WriteRecordedEarlier(path, content);
      joined += content;
    }
    return joined;
  }

  ScopedTempDir dir_;
};

TEST_F(CardTest, AllJoinsEachRecordingAndSumsUp) {
  const std::string morning = Record("2024-03-01081502", {1, 2, 3});
  const std::string noon = Record("2024-03-01120004", {1, 2});
  // Segment 3 of the noon recording is never written, so its join stops after 2 and segment 4 is
  // left out. The return value is dropped because segment 4 is in no expected output.
  Record("2024-03-01120004", {4});

  const Result first = RunCli({"--all", "--dir", dir_.path()});

  // A recording cut short makes the whole run end with the file-error code, although both
  // recordings got an output.
  EXPECT_EQ(first.exit_code, kExitFileError);
  EXPECT_EQ(first.err,
            "segjoin-cli: 2024-03-01120004: joined into "
            "2024-03-01120004_合成音频.mp3 up to 2024-03-011200043.mp3, which "
            "is missing; 1 segment after it was left out, from "
            "2024-03-011200044.mp3; to join them: segjoin-cli --dir " +
                dir_.path() +
                " 2024-03-01120004 4\n"
                "segjoin-cli: 2 recordings: 1 joined, 0 up to date, 1 cut "
                "short, 0 not joined\n");
  EXPECT_TRUE(ReadFileOrEmpty(dir_.Path("2024-03-01081502_合成音频.mp3")) ==
              morning);
  EXPECT_TRUE(ReadFileOrEmpty(dir_.Path("2024-03-01120004_合成音频.mp3")) ==
              noon);
  // --all names each output after its recording and never writes the single-join default name.
  EXPECT_FALSE(FileExists(dir_.Path("合成音频.mp3")));
  const std::vector<std::string> after_first = dir_.List();

  // Both outputs are now newer than their segments, so the second run joins nothing. That holds
  // even for the noon recording, which still lacks segment 3, and the folder listing stays the
  // same.
  const Result second = RunCli({"--all", "--dir", dir_.path()});

  EXPECT_EQ(second.exit_code, kExitCompleted);
  EXPECT_EQ(second.err,
            "segjoin-cli: 2 recordings: 0 joined, 2 up to date, 0 cut short, "
            "0 not joined\n");
  EXPECT_EQ(dir_.List(), after_first);
}

// The first file's name typed whole, on a card of two recordings of one
// day: the command suggested joins that recording, from 1.
TEST_F(CardTest, ANumberInPrefixPointsToItsOwnRecording) {
  Record("2024-03-01081502", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  Record("2024-03-01093015", {1, 2, 3, 4, 5, 6, 7, 8});

  // PREFIX is 2024-03-01081502 with segment number 1 on its end. With START 1 it names
  // 2024-03-0108150211.mp3, which is segment 11 of the first recording, so a join would take
  // segments 11 and 12 alone.
  const Result result =
      RunCli({"--dir", dir_.path(), "2024-03-010815021", "1"});

  EXPECT_EQ(result.exit_code, kExitUsage);
  EXPECT_EQ(result.err,
            "segjoin-cli: PREFIX 2024-03-010815021 ends in a segment number: "
            "2024-03-010815021.mp3 is a segment of 2024-03-01081502; to join "
            "that series: segjoin-cli --dir " +
                dir_.path() + " 2024-03-01081502 1\n");
  EXPECT_FALSE(FileExists(dir_.Path("合成音频.mp3")));
}

// Its first segments gone, a recording reads almost as well with a shorter
// prefix: --list warns, --all joins nothing on a guess.
TEST_F(CardTest, ARecordingThatReadsTwoWaysIsNamedNotGuessed) {
  // With segments 1 to 4 absent, 2024-03-010815025.mp3 reads either as segment 5 of
  // 2024-03-01081502 or as segment 25 of 2024-03-0108150.
  Record("2024-03-01081502", {5, 6, 7});

  const Result list = RunCli({"--list", "--dir", dir_.path()});
  const Result all = RunCli({"--all", "--dir", dir_.path()});

  EXPECT_EQ(list.exit_code, kExitCompleted);
  EXPECT_EQ(list.err,
            "segjoin-cli: warning: the names of 2024-03-01081502 can also be "
            "read as series 2024-03-0108150; check the prefix before "
            "joining\n");
  // --list only warns and completes, while --all counts the recording as not joined and ends with
  // the file-error code.
  EXPECT_EQ(all.exit_code, kExitFileError);
  EXPECT_EQ(all.err,
            "segjoin-cli: 2024-03-01081502: not joined: its names can also be "
            "read as series 2024-03-0108150; if the prefix is right: "
            "segjoin-cli --dir " +
                dir_.path() +
                " 2024-03-01081502 5\n"
                "segjoin-cli: 1 recording: 0 joined, 0 up to date, 0 cut "
                "short, 1 not joined\n");
  EXPECT_FALSE(FileExists(dir_.Path("2024-03-01081502_合成音频.mp3")));
}

TEST_F(CardTest, AllOnAFolderWithoutRecordings) {
  // The folder exists and holds a file but no .mp3 segments, so the answer is no recordings rather
  // than a folder error.
  WriteFileOrDie(dir_.Path("notes.txt"), "x");

  const Result result = RunCli({"--all", "--dir", dir_.path()});

  EXPECT_EQ(result.exit_code, kExitNoSegment);
  EXPECT_EQ(result.err, "segjoin-cli: no recordings in " + dir_.path() + "\n");
}

TEST_F(CardTest, OutputFileTakesTheJoinWithoutChunks) {
  const std::string joined = Record("p", {1, 2, 3});
  ScopedTempDir elsewhere;
  const std::string output = elsewhere.Path("joined.mp3");

  const Result result = RunCli({"--dir", dir_.path(), "-o", output, "p", "1"});

  EXPECT_EQ(result.exit_code, kExitCompleted) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(ReadFileOrEmpty(output) == joined);
  // Only the segments remain in the card folder: neither the default output nor any chunk file was
  // written there.
  EXPECT_EQ(dir_.List(),
            (std::vector<std::string>{"p1.mp3", "p2.mp3", "p3.mp3"}));
}

TEST_F(CardTest, OutputFileThatIsASegmentIsRefused) {
  const std::string joined = Record("p", {1, 2, 3});
  const std::vector<std::string> before = dir_.List();

  // p2.mp3 exists. p4.MP3 does not, but it would be the next segment with its ending in another
  // case, so the refusal goes by the name and not by what is on disk.
  for (const std::string& output : {dir_.Path("p2.mp3"), dir_.Path("p4.MP3")}) {
    const Result result =
        RunCli({"--dir", dir_.path(), "--output", output, "p", "1"});

    EXPECT_EQ(result.exit_code, kExitUsage) << output;
    EXPECT_THAT(result.err, HasSubstr("is a segment of the series p"));
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(dir_.List(), before);
}

// The disk as it is, except that segment `busy` is held by its recorder.
class RecorderAtWork : public DiskFileSystem {
 public:
  explicit RecorderAtWork(std::string busy) : busy_(std::move(busy)) {}
  OpenedSegment OpenSegment(const std::string& path) override {
    // The match is on the end of the path, so "p3.mp3" picks out that segment in whatever folder.
    // The answer ends the series as being written and opens no file.
    if (path.ends_with(busy_))
      return {SegmentState::kEndsSeries, nullptr, SeriesEnd::kBeingWritten, ""};
    return DiskFileSystem::OpenSegment(path);
  }

 private:
  const std::string busy_;
};

TEST_F(CardTest, ALastSegmentStillBeingWrittenIsWarnedOf) {
  Record("p", {1, 2, 3});
  RecorderAtWork file_system("p3.mp3");

  const Result result = RunCli({"--dir", dir_.path(), "p", "1"}, file_system);

  // The join still completes with p1 and p2. With no segments after p3, the warning is the
  // being-written one.
  EXPECT_EQ(result.exit_code, kExitCompleted);
  EXPECT_EQ(result.err,
            "segjoin-cli: warning: the series ended at p3.mp3, which is still "
            "being written by another program; it was left out: join again "
            "once the recording has ended\n");
}

TEST_F(CardTest, AFolderThatCannotBeListedIsNotCalledEmpty) {
  Record("p", {1, 2, 3});
  UnlistableFileSystem file_system;

  // No segment 4 exists, so the job reports nothing at START and then lists the folder for hints.
  // The listing failure is named instead of calling the folder empty.
  const Result one = RunCli({"--dir", dir_.path(), "p", "4"}, file_system);
  const Result all = RunCli({"--all", "--dir", dir_.path()}, file_system);

  EXPECT_EQ(one.exit_code, kExitNoSegment);
  EXPECT_EQ(one.err, "segjoin-cli: the series starts at " +
                         dir_.Path("p4.mp3") +
                         ", which is missing; cannot list " + dir_.path() +
                         ": Permission denied\n");
  // For --all, a folder that cannot be listed is a folder error, not an empty card.
  EXPECT_EQ(all.exit_code, kExitNoFolder);
  EXPECT_EQ(all.err, "segjoin-cli: cannot list " + dir_.path() +
                         ": Permission denied\n");
}

TEST(CardUsageTest, AllAndOutputGoAlone) {
  // In order: --all with operands, --all with -o, --list with --all, -o with no file after it, and
  // -o with an empty file.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--all", "p", "1"},
        std::vector<std::string>{"--all", "-o", "x.mp3"},
        std::vector<std::string>{"--list", "--all"},
        std::vector<std::string>{"-o"},
        std::vector<std::string>{"-o", "", "p", "1"}}) {
    const Result result = RunCli(args);
    EXPECT_EQ(result.exit_code, kExitUsage) << args[0];
    EXPECT_THAT(result.err, HasSubstr("(try --help)"));
  }
}

}  // namespace
}  // namespace segjoin
