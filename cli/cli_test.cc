#include "cli/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/testing/run_cli.h"
#include "merge/disk_file_system.h"
#include "merge/mp3_frame.h"
#include "merge/naming.h"
#include "merge/platform.h"
#include "merge/testing/child_process.h"
#include "merge/testing/test_support.h"
#include "segjoin_version.h"

namespace segjoin {
namespace {

using Result = CliResult;

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* complaint;
};

class UsageErrorTest : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrorTest, ExitsWith64AndOneLine) {
  const Result result = RunCli(GetParam().args);
  EXPECT_EQ(result.exit_code, kExitUsage);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find(GetParam().complaint), std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrorTest,
    testing::Values(
        UsageCase{"NoArguments", {}, "expected PREFIX and START"},
        UsageCase{"OnlyPrefix", {"p"}, "expected PREFIX and START"},
        UsageCase{
            "ExtraArgument", {"p", "1", "2"}, "expected PREFIX and START"},
        UsageCase{"DirWithoutValue", {"--dir"}, "--dir needs a directory"},
        UsageCase{"EmptyDir", {"--dir=", "p", "1"}, "--dir is empty"},
        UsageCase{"UnknownOption", {"--verbose", "p", "1"}, "unknown option"},
        UsageCase{"NoTagsWithoutClean",
                  {"--no-tags", "p", "1"},
                  "--no-tags needs --clean"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineTest, VersionPrintsTheProjectsVersion) {
  const Result result = RunCli({"--version"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, std::string("segjoin-cli ") + kVersion +
                            "\nMIT License: Copyright (c) the segjoin "
                            "authors\n");
  // std::regex: GoogleTest's own on Windows knows no brackets.
  EXPECT_TRUE(std::regex_search(
      result.out, std::regex("^segjoin-cli [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << result.out;
  EXPECT_EQ(result.err, "");
}

TEST(CommandLineTest, HelpPrintsUsage) {
  for (const char* flag : {"--help", "-h"}) {
    const Result result = RunCli({flag});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out.rfind("usage: segjoin-cli [--sync | --no-sync] "
                               "[--dir DIR] [-o FILE] PREFIX START",
                               0),
              0u);
    EXPECT_THAT(result.out, testing::HasSubstr("segjoin-cli --all "));
    EXPECT_THAT(result.out, testing::HasSubstr("-o FILE, --output FILE"));
  }
}

class CommandLineRunTest : public testing::Test {
 protected:
  ScopedTempDir dir_;
};

TEST_F(CommandLineRunTest, JoinsSeriesAndPrintsEachStatusOnALine) {
  const std::string first = PatternBytes(300, 1), second = PatternBytes(400, 2);
  // An empty prefix and a negative start: both are plain operands.
  WriteFileOrDie(dir_.Path("-1.mp3"), first);
  WriteFileOrDie(dir_.Path("0.mp3"), second);

  const Result result = RunCli({"--dir", dir_.path() + "/", "", "-1"});

  EXPECT_EQ(result.exit_code, kExitCompleted);
  EXPECT_EQ(result.out, "已经处理到：-1.mp3\n已经处理到：0.mp3\n处理完成\n");
  EXPECT_EQ(ReadFileOrEmpty(dir_.Path("合成音频.mp3")), first + second);
}

TEST_F(CommandLineRunTest, TerminalProgressOverwritesItself) {
  WriteFileOrDie(dir_.Path("p1.mp3"), PatternBytes(300, 1));
  WriteFileOrDie(dir_.Path("p2.mp3"), PatternBytes(300, 2));

  const Result result =
      RunCli({"--dir=" + dir_.path(), "p", "1"}, RealFileSystem(),
             {.terminal = true, .columns = nullptr});

  EXPECT_EQ(result.out,
            "已经处理到：p1.mp3\r\x1b[K已经处理到：p2.mp3\r\x1b[K处理完成\n");
}

TEST_F(CommandLineRunTest, ExitCodeTellsTheEnding) {
  EXPECT_EQ(RunCli({"--dir", dir_.path(), "p", "1"}).exit_code, kExitNoSegment);

  WriteFileOrDie(dir_.Path("p1.mp3"), PatternBytes(300, 1));
  std::filesystem::create_directory(PathOf(dir_.Path("合成音频.mp3")));
  const Result failed = RunCli({"--dir", dir_.path(), "p", "1"});
  EXPECT_EQ(failed.exit_code, kExitFileError);
  EXPECT_EQ(failed.out, "已经处理到：p1.mp3\n写入失败：合成音频.mp3\n");
}

TEST_F(CommandLineRunTest, ProgressLinesFitTheTerminalAsItIsNow) {
  const std::string prefix = "2023-05-20184601";
  WriteFileOrDie(dir_.Path(prefix + "1.mp3"), PatternBytes(300, 1));
  WriteFileOrDie(dir_.Path(prefix + "2.mp3"), PatternBytes(300, 2));
  // The window shrinks to 25 columns after the first line.
  int asked = 0;
  const OutputKind narrowing = {
      .terminal = true,
      .columns = [&asked] { return ++asked == 1 ? 80 : 25; },
  };

  const Result result =
      RunCli({"--dir", dir_.path(), prefix, "1"}, RealFileSystem(), narrowing);

  // 24 columns, the last one left free: the label, then the name's end.
  EXPECT_EQ(result.out,
            "已经处理到：2023-05-201846011.mp3\r\x1b[K"
            "已经处理到：...46012.mp3\r\x1b[K处理完成\n");
  EXPECT_EQ(result.exit_code, kExitCompleted);
}

TEST_F(CommandLineRunTest, ControlCharactersInNamesAreEscaped) {
  // A prefix that would clear the screen if printed raw.
  const std::string prefix = "a\x1b[2J\r";
  if (!WriteFileBytes(dir_.Path(prefix + "1.mp3"), PatternBytes(300, 1)))
    GTEST_SKIP() << "this file system refuses control characters in names, "
                    "as Windows does";

  for (const bool terminal : {false, true}) {
    const Result result =
        RunCli({"--dir", dir_.path(), prefix, "1"}, RealFileSystem(),
               {.terminal = terminal, .columns = nullptr});
    EXPECT_EQ(result.exit_code, kExitCompleted);
    EXPECT_NE(result.out.find("已经处理到：a\\x1b[2J\\r1.mp3"),
              std::string::npos)
        << result.out;
    // Only the program's own erase-line sequences reach the terminal.
    const std::string own = terminal ? "\r\x1b[K" : "";
    std::string rest = result.out;
    if (!own.empty()) rest.erase(rest.find(own), own.size());
    EXPECT_EQ(rest.find_first_of("\x1b\r"), std::string::npos) << rest;
  }
}

// Keeps what had been written at each flush.
class FlushRecorder : public std::stringbuf {
 public:
  std::vector<std::string> flushed;

 protected:
  int sync() override {
    flushed.push_back(str());
    return 0;
  }
};

// The disk, noting what the command line asked of commits.
class SyncRecorder : public DiskFileSystem {
 public:
  void SetSync(Sync sync) override {
    chosen = sync;
    DiskFileSystem::SetSync(sync);
  }
  std::optional<Sync> chosen;
};

struct SyncCase {
  const char* name;
  std::vector<std::string> options;
  Sync sync;
};

class SyncOptionTest : public CommandLineRunTest,
                       public testing::WithParamInterface<SyncCase> {};

// Without an option, every commit is written through to the device first,
// on every disk; --no-sync leaves that to the system.
TEST_P(SyncOptionTest, ChoosesWhenCommitsReachTheDevice) {
  WriteFileOrDie(dir_.Path("p1.mp3"), PatternBytes(300, 1));
  std::vector<std::string> args = GetParam().options;
  for (const char* arg : {"--dir", "", "p", "1"}) args.emplace_back(arg);
  args[args.size() - 3] = dir_.path();
  SyncRecorder file_system;
  std::ostringstream out, err;

  EXPECT_EQ(RunCommandLine(args, out, err, {}, file_system), kExitCompleted)
      << err.str();

  EXPECT_EQ(file_system.chosen, GetParam().sync);
  EXPECT_EQ(ReadFileOrEmpty(dir_.Path("合成音频.mp3")), PatternBytes(300, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncOptionTest,
    testing::Values(
        SyncCase{"Default", {}, Sync::kAlways},
        SyncCase{"Sync", {"--sync"}, Sync::kAlways},
        SyncCase{"NoSync", {"--no-sync"}, Sync::kNever},
        SyncCase{"LastOneCounts", {"--sync", "--no-sync"}, Sync::kNever}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandLineRunTest, EachLineIsFlushedWhenNotATerminalAndNotPaced) {
  WriteFileOrDie(dir_.Path("p1.mp3"), PatternBytes(300, 1));
  WriteFileOrDie(dir_.Path("p2.mp3"), PatternBytes(300, 2));
  FlushRecorder recorder;
  std::ostream out(&recorder);
  std::ostringstream err;

  // The pace itself is tested in status_output_test.cc.
  EXPECT_EQ(RunCommandLine({"--dir", dir_.path(), "p", "1"}, out, err,
                           {.terminal = false,
                            .columns = nullptr,
                            .pace = std::chrono::milliseconds(0)},
                           RealFileSystem()),
            kExitCompleted);

  // Without a pace, a reader of the pipe gets each line as soon as it is
  // written.
  std::string written;
  for (const char* line :
       {"已经处理到：p1.mp3\n", "已经处理到：p2.mp3\n", "处理完成\n"}) {
    written += line;
    EXPECT_NE(
        std::find(recorder.flushed.begin(), recorder.flushed.end(), written),
        recorder.flushed.end())
        << written;
  }
  EXPECT_EQ(recorder.str(), written);
}

TEST(ExitCodeTest, EachOutcomeHasItsCode) {
  const std::pair<MergeOutcome, int> cases[] = {
      {MergeOutcome::kCompleted, 0},          {MergeOutcome::kNoSegment, 1},
      {MergeOutcome::kWriteFailed, 2},        {MergeOutcome::kReadFailed, 2},
      {MergeOutcome::kPrefixNamesChunks, 65}, {MergeOutcome::kRefused, 3},
  };
  for (const auto& [outcome, exit_code] : cases)
    EXPECT_EQ(ExitCodeFor(outcome), exit_code) << static_cast<int>(outcome);
}

TEST_F(CommandLineRunTest, PrefixThatNamesTheChunksIsRefused) {
  // The user's own segments carry the chunk files' names.
  const std::string first = PatternBytes(300, 1), second = PatternBytes(300, 2);
  WriteFileOrDie(dir_.Path("合成音频1.mp3"), first);
  WriteFileOrDie(dir_.Path("合成音频2.mp3"), second);

  const Result result = RunCli({"--dir", dir_.path(), "合成音频", "1"});

  EXPECT_EQ(result.exit_code, kExitPrefixNamesChunks);
  EXPECT_EQ(result.out, "固定前缀与合成文件重名，请修改\n");
  EXPECT_EQ(dir_.List(),
            (std::vector<std::string>{"合成音频1.mp3", "合成音频2.mp3"}));
  EXPECT_EQ(ReadFileOrEmpty(dir_.Path("合成音频1.mp3")), first);
  EXPECT_EQ(ReadFileOrEmpty(dir_.Path("合成音频2.mp3")), second);
}

struct FolderCase {
  std::string name;
  std::string entry;  // under the test's folder
  bool make_file;
  std::string complaint;  // after the folder's name, as printed
};

class NoFolderTest : public testing::TestWithParam<FolderCase> {
 protected:
  ScopedTempDir dir_;
};

TEST_P(NoFolderTest, ExitsWith66AndNamesIt) {
  const FolderCase& c = GetParam();
  const std::string path = dir_.Path(c.entry);
  if (c.make_file) WriteFileOrDie(path, PatternBytes(300, 1));

  const Result result = RunCli({"--dir", path, "p", "1"});

  EXPECT_EQ(result.exit_code, kExitNoFolder);
  EXPECT_EQ(result.out, "");
  // The folder as given, joined with the system's own separator.
  EXPECT_EQ(result.err, "segjoin-cli: " + dir_.Path(c.complaint));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoFolderTest,
    testing::Values(
        FolderCase{"Missing", "missing", false, "missing: no such folder\n"},
        FolderCase{"MissingParent", "missing/deeper", false,
                   "missing/deeper: no such folder\n"},
        FolderCase{"File", "p1.mp3", true, "p1.mp3: not a folder\n"},
        FolderCase{"ControlCharactersInTheName", "录音\n\x1b", false,
                   "录音\\n\\x1b: no such folder\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The mistakes people make first, and what the command line says ----

// What else a row puts in the folder, beyond segments and an earlier output.
enum class Twist {
  kNone,
  kReadOnlyOutput,  // the earlier output is one the user may not write
  kReadOnlyToRoot,  // the same output, with the job run by root
  kOutputHeldOpen,  // a player holds the earlier output open
  kOtherUsersLink,  // the first segment is a link another user put there
};

// A folder as a test row leaves it: segments p1.mp3 ... of PatternBytes,
// and an earlier output that a refused job must leave alone.
struct MistakeCase {
  std::string name;
  // Segment numbers and sizes to write under `segment_prefix`.
  std::string segment_prefix;
  std::vector<std::pair<int, size_t>> segments;
  // The arguments; "{dir}" is replaced by the test's folder.
  std::vector<std::string> args;
  int exit_code;
  std::string last_status;  // the last line on standard output, or ""
  std::string err;          // the one line on standard error; "{dir}" as above
  // The output afterwards: the segments with these numbers joined, or the
  // earlier output when empty.
  std::vector<int> joined = {};
  Twist twist = Twist::kNone;
};

void PrintTo(const MistakeCase& c, std::ostream* os) { *os << c.name; }

// "{dir}/" becomes the folder joined as the system joins names, "{dir}" the
// folder, "{name}" its own name, "{sep}" the system's separator.
std::string Replaced(std::string text, const ScopedTempDir& dir) {
  const std::pair<std::string, std::string> placeholders[] = {
      {"{dir}/", dir.Path("")},
      {"{dir}", dir.path()},
      {"{name}", Utf8Of(PathOf(dir.path()).filename())},
      {"{sep}", std::string(1, kPathSeparator)},
  };
  for (const auto& [placeholder, value] : placeholders) {
    for (size_t at; (at = text.find(placeholder)) != std::string::npos;)
      text.replace(at, placeholder.size(), value);
  }
  return text;
}

class MistakeTest : public testing::TestWithParam<MistakeCase> {
 protected:
  ScopedTempDir dir_;
};

TEST_P(MistakeTest, ExitCodeOutputAndOneLineOfWhy) {
  const MistakeCase& c = GetParam();
  std::map<int, std::string> contents;
  for (const auto& [number, size] : c.segments) {
    contents[number] = PatternBytes(size, number);
    WriteFileOrDie(
        dir_.Path(c.segment_prefix + std::to_string(number) + ".mp3"),
        contents[number]);
  }
  const std::string earlier = PatternBytes(5000, 99);
  const std::string output = dir_.Path("合成音频.mp3");
  WriteFileOrDie(output, earlier);
  std::vector<std::string> args;
  for (const std::string& arg : c.args) args.push_back(Replaced(arg, dir_));
  os::File player;
  std::optional<AsOrdinaryUser> user;
  switch (c.twist) {
    case Twist::kNone:
      break;
    case Twist::kReadOnlyOutput:
      MakeReadOnly(output);
      user.emplace(dir_.path());
      ASSERT_TRUE(user->ok());
      break;
    case Twist::kReadOnlyToRoot:
      if (!RunningAsRoot()) GTEST_SKIP() << "root on POSIX only";
      MakeReadOnly(output);
      break;
    case Twist::kOutputHeldOpen:
      // POSIX replaces a file that is open; the player keeps what it has.
      if (kPathSeparator == '/') GTEST_SKIP() << "Windows only";
      player = OpenAsPlayer(output);
      ASSERT_TRUE(player.valid());
      break;
    case Twist::kOtherUsersLink:
      WriteFileOrDie(dir_.Path("recording.bin"), PatternBytes(300, 1));
      if (!PlaceOtherUsersLink(dir_.path(), dir_.Path("recording.bin"),
                               dir_.Path("p1.mp3")))
        GTEST_SKIP() << "another user's link takes root on POSIX";
      break;
  }

  const Result result = RunCli(args);
  user.reset();
  player.Close();
  std::filesystem::permissions(PathOf(output),
                               std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);

  EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
  std::string last_status = result.out;
  if (!last_status.empty()) last_status.pop_back();
  last_status.erase(0, last_status.rfind('\n') + 1);
  EXPECT_EQ(last_status, c.last_status);
  EXPECT_EQ(result.err, c.err.empty() ? "" : Replaced(c.err, dir_) + "\n");
  std::string expected = c.joined.empty() ? earlier : "";
  for (const int number : c.joined) expected += contents[number];
  EXPECT_TRUE(ReadFileOrEmpty(dir_.Path("合成音频.mp3")) == expected);
}

const std::vector<std::pair<int, size_t>> kThree = {
    {1, 300}, {2, 400}, {3, 500}};

INSTANTIATE_TEST_SUITE_P(
    Cases, MistakeTest,
    testing::Values(
        // The shell gives the whole path; its folder is the job's.
        MistakeCase{"FullPathPrefixWithoutDir",
                    "p",
                    kThree,
                    {"{dir}/p", "1"},
                    0,
                    "处理完成",
                    "",
                    {1, 2, 3}},
        MistakeCase{"FullPathPrefixWithDir",
                    "p",
                    kThree,
                    {"--dir", "{dir}", "{dir}/p", "1"},
                    kExitUsage,
                    "",
                    "segjoin-cli: PREFIX {dir}/p is a full path; with --dir it "
                    "must be relative to DIR, or leave --dir out (try --help)"},
        // With --dir, the folder in PREFIX is under DIR; the output stays
        // in DIR.
        MistakeCase{"FolderPrefixUnderDir",
                    "p",
                    kThree,
                    {"--dir", "{dir}/..", "{name}/p", "5"},
                    kExitNoSegment,
                    "处理有问题，请检测",
                    "segjoin-cli: the series starts at "
                    "{dir}/..{sep}{name}/p5.mp3, which is missing; found 3 "
                    "segments of that prefix: {name}/p1.mp3 ... {name}/p3.mp3"},
        MistakeCase{"MissingFolderInPrefix",
                    "p",
                    kThree,
                    {"{dir}/missing/p", "1"},
                    kExitNoFolder,
                    "",
                    "segjoin-cli: {dir}/missing/: no such folder"},
        MistakeCase{"TrailingSpace",
                    "p",
                    kThree,
                    {"--dir", "{dir}", "p ", "1"},
                    kExitNoSegment,
                    "处理有问题，请检测",
                    "segjoin-cli: the series starts at {dir}/p 1.mp3, which is "
                    "missing; PREFIX has spaces at its start or end, and the "
                    "folder holds p1.mp3 ... p3.mp3"},
        // The first file's name typed whole: it would join segments 11,
        // 12, ... and replace the output with them.
        MistakeCase{"NumberInPrefix",
                    "2023-05-20184601",
                    {{1, 300}, {2, 300}, {10, 300}, {11, 300}, {12, 300}},
                    {"--dir", "{dir}", "2023-05-201846011", "1"},
                    kExitUsage,
                    "",
                    "segjoin-cli: PREFIX 2023-05-201846011 ends in a segment "
                    "number: 2023-05-201846011.mp3 is a segment of "
                    "2023-05-20184601; to join that series: segjoin-cli --dir "
                    "{dir} 2023-05-20184601 1"},
        // The command to suggest keeps the folder the prefix came with.
        MistakeCase{"NumberInFullPathPrefix",
                    "2023-05-20184601",
                    {{1, 300}, {2, 300}, {10, 300}, {11, 300}, {12, 300}},
                    {"{dir}/2023-05-201846011", "1"},
                    kExitUsage,
                    "",
                    "segjoin-cli: PREFIX 2023-05-201846011 ends in a segment "
                    "number: 2023-05-201846011.mp3 is a segment of "
                    "2023-05-20184601; to join that series: segjoin-cli "
                    "{dir}/2023-05-20184601 1"},
        MistakeCase{"EmptyFolder",
                    "p",
                    {},
                    {"--dir", "{dir}", "p", "1"},
                    kExitNoSegment,
                    "处理有问题，请检测",
                    "segjoin-cli: the series starts at {dir}/p1.mp3, which is "
                    "missing; the folder holds no segments"},
        MistakeCase{"StartTooLow",
                    "p",
                    {{3, 300}, {4, 300}, {9, 300}},
                    {"--dir", "{dir}", "p", "1"},
                    kExitNoSegment,
                    "处理有问题，请检测",
                    "segjoin-cli: the series starts at {dir}/p1.mp3, which is "
                    "missing; found 3 segments of that prefix: p3.mp3 ... "
                    "p9.mp3"},
        MistakeCase{"OtherSeriesOnly",
                    "q",
                    kThree,
                    {"--dir", "{dir}", "p", "1"},
                    kExitNoSegment,
                    "处理有问题，请检测",
                    "segjoin-cli: the series starts at {dir}/p1.mp3, which is "
                    "missing; the folder holds other series: segjoin-cli "
                    "--list shows them"},
        MistakeCase{"StartInChinese",
                    "p",
                    kThree,
                    {"--dir", "{dir}", "p", "一"},
                    kExitUsage,
                    "",
                    "segjoin-cli: START is not a number: 一 (try --help)"},
        // The job did what it was asked; the warning says what it left.
        MistakeCase{"ShortSegmentMidSeries",
                    "p",
                    {{1, 300}, {2, 300}, {3, 199}, {4, 300}, {5, 300}},
                    {"--dir", "{dir}", "p", "1"},
                    kExitCompleted,
                    "处理完成",
                    "segjoin-cli: warning: the series ended at p3.mp3, which "
                    "is under 200 bytes; 2 segments after it were left out "
                    "(p4.mp3 ... p5.mp3)",
                    {1, 2}},
        MistakeCase{"MissingSegmentMidSeries",
                    "p",
                    {{1, 300}, {2, 300}, {4, 300}},
                    {"--dir", "{dir}", "p", "1"},
                    kExitCompleted,
                    "处理完成",
                    "segjoin-cli: warning: the series ended at p3.mp3, which "
                    "is missing; 1 segment after it was left out (p4.mp3)",
                    {1, 2}},
        // Past 2147483647 the numbers go on in the negatives: the segments
        // before the stop are in the output, none left out.
        MistakeCase{"SeriesWrapsPastTheLargestNumber",
                    "p",
                    {{2147483646, 300}, {2147483647, 300}, {-2147483648, 300}},
                    {"--dir", "{dir}", "p", "2147483646"},
                    kExitCompleted,
                    "处理完成",
                    "",
                    {2147483646, 2147483647, -2147483648}},
        // Renaming over a file replaces it whatever its rights.
        MistakeCase{"ReadOnlyEarlierOutput",
                    "p",
                    kThree,
                    {"--dir", "{dir}", "p", "1"},
                    kExitFileError,
                    "写入失败：合成音频.mp3",
                    "segjoin-cli: cannot write {dir}/合成音频.mp3: the file "
                    "there is read-only; it was left as it is",
                    {},
                    Twist::kReadOnlyOutput},
        // Root may write any file, and so replaces it, as the system lets it.
        MistakeCase{"ReadOnlyEarlierOutputOfRoot",
                    "p",
                    kThree,
                    {"--dir", "{dir}", "p", "1"},
                    kExitCompleted,
                    "处理完成",
                    "",
                    {1, 2, 3},
                    Twist::kReadOnlyToRoot},
        MistakeCase{"EarlierOutputHeldOpenByAPlayer",
                    "p",
                    kThree,
                    {"--dir", "{dir}", "p", "1"},
                    kExitFileError,
                    "写入失败：合成音频.mp3",
                    "segjoin-cli: cannot write {dir}/合成音频.mp3: another "
                    "program has it open (a player?); close that program and "
                    "start again",
                    {},
                    Twist::kOutputHeldOpen},
        // Not "missing" beside a list that names the very file.
        MistakeCase{"OtherUsersLinkInASharedFolder",
                    "p",
                    {},
                    {"--dir", "{dir}", "p", "1"},
                    kExitNoSegment,
                    "处理有问题，请检测",
                    "segjoin-cli: the series starts at {dir}/p1.mp3, which is "
                    "a link that another user put in this shared folder, not "
                    "followed; found 1 segment of that prefix: p1.mp3",
                    {},
                    Twist::kOtherUsersLink}),
    [](const auto& info) { return info.param.name; });

TEST_F(CommandLineRunTest, FolderInTheWayOfASegmentIsNamed) {
  WriteFileOrDie(dir_.Path("p1.mp3"), PatternBytes(300, 1));
  std::filesystem::create_directory(PathOf(dir_.Path("p2.mp3")));
  WriteFileOrDie(dir_.Path("p3.mp3"), PatternBytes(300, 3));

  const Result result = RunCli({"--dir", dir_.path(), "p", "1"});

  EXPECT_EQ(result.exit_code, kExitCompleted);
  EXPECT_EQ(result.err,
            "segjoin-cli: warning: the series ended at p2.mp3, which is a "
            "folder or other non-file; 1 segment after it was left out "
            "(p3.mp3)\n");
}

// The system's reason after the file's name; on POSIX, its exact words.
void ExpectReason(const std::string& err, const std::string& failure,
                  const std::string& posix_reason) {
  const std::string line = "segjoin-cli: " + failure + ": ";
  ASSERT_EQ(err.rfind(line, 0), 0u) << err;
  EXPECT_EQ(err.back(), '\n');
  const std::string reason =
      err.substr(line.size(), err.size() - line.size() - 1);
  if (kPathSeparator == '/') {
    EXPECT_EQ(reason, posix_reason);
  } else {
    EXPECT_NE(reason, "");
  }
}

TEST_F(CommandLineRunTest, WriteFailureGivesTheSystemsReason) {
  WriteFileOrDie(dir_.Path("p1.mp3"), PatternBytes(300, 1));
  // A folder, not empty, where the output would go: no rename replaces it.
  std::filesystem::create_directory(PathOf(dir_.Path("合成音频.mp3")));
  WriteFileOrDie(dir_.Path("合成音频.mp3/keep"), "x");

  const Result result = RunCli({"--dir", dir_.path(), "p", "1"});

  EXPECT_EQ(result.exit_code, kExitFileError);
  EXPECT_EQ(result.out, "已经处理到：p1.mp3\n写入失败：合成音频.mp3\n");
  ExpectReason(result.err, "cannot write " + dir_.Path("合成音频.mp3"),
               "Is a directory");
}

TEST(FullDiskTest, NoSpaceLeftIsNamed) {
  SmallDiskFolder disk;
  if (disk.path().empty()) GTEST_SKIP() << "no small disk here";
  // Twice what the 4 MiB disk holds, from another folder.
  ScopedTempDir segments;
  for (int number = 1; number <= 8; ++number)
    WriteFileOrDie(segments.Path(SegmentFileName("p", number)),
                   PatternBytes(1 << 20, number));
  // With --dir, PREFIX's folder is relative to DIR.
  const std::string prefix = Utf8Of(std::filesystem::relative(
      PathOf(segments.Path("p")), PathOf(disk.path())));
  if (prefix.empty()) GTEST_SKIP() << "the small disk is another drive";

  const Result result = RunCli({"--dir", disk.path(), prefix, "1"});

  EXPECT_EQ(result.exit_code, kExitFileError);
  ExpectReason(result.err,
               "cannot write " + JoinPath(disk.path(), "合成音频.mp3"),
               "No space left on device");
}

}  // namespace
}  // namespace segjoin
