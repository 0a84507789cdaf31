#include "cli/cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "merge/disk_file_system.h"
#include "merge/platform.h"
#include "merge/test_support.h"

namespace segjoin {
namespace {

struct Result {
  int exit_code;
  std::string out;
  std::string err;
};

Result RunCli(std::vector<std::string> args, const OutputKind& kind = {}) {
  std::ostringstream out, err;
  const int exit_code = RunCommandLine(args, out, err, kind, RealFileSystem());
  return {exit_code, out.str(), err.str()};
}

struct UsageCase {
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
    testing::Values(UsageCase{{}, "expected PREFIX and START"},
                    UsageCase{{"p"}, "expected PREFIX and START"},
                    UsageCase{{"p", "1", "2"}, "expected PREFIX and START"},
                    UsageCase{{"--dir"}, "--dir needs a directory"},
                    UsageCase{{"--dir=", "p", "1"}, "--dir is empty"},
                    UsageCase{{"--verbose", "p", "1"}, "unknown option"}));

TEST(CommandLineTest, HelpPrintsUsage) {
  for (const char* flag : {"--help", "-h"}) {
    const Result result = RunCli({flag});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(
        result.out.rfind("usage: segjoin-cli [--dir DIR] PREFIX START", 0), 0u);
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

  const Result result = RunCli({"--dir=" + dir_.path(), "p", "1"},
                               {.terminal = true, .columns = nullptr});

  EXPECT_EQ(result.out,
            "已经处理到：p1.mp3\r\x1b[K已经处理到：p2.mp3\r\x1b[K处理完成\n");
}

TEST_F(CommandLineRunTest, ExitCodeTellsTheEnding) {
  EXPECT_EQ(RunCli({"--dir", dir_.path(), "p", "1"}).exit_code, kExitNoSegment);

  WriteFileOrDie(dir_.Path("p1.mp3"), PatternBytes(300, 1));
  std::filesystem::create_directory(dir_.Path("合成音频.mp3"));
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

  const Result result = RunCli({"--dir", dir_.path(), prefix, "1"}, narrowing);

  // 24 columns, the last one left free: the label, then the name's end.
  EXPECT_EQ(result.out,
            "已经处理到：2023-05-201846011.mp3\r\x1b[K"
            "已经处理到：...46012.mp3\r\x1b[K处理完成\n");
  EXPECT_EQ(result.exit_code, kExitCompleted);
}

TEST_F(CommandLineRunTest, ControlCharactersInNamesAreEscaped) {
  // A prefix that would clear the screen if printed raw.
  const std::string prefix = "a\x1b[2J\r";
  WriteFileOrDie(dir_.Path(prefix + "1.mp3"), PatternBytes(300, 1));

  for (const bool terminal : {false, true}) {
    const Result result = RunCli({"--dir", dir_.path(), prefix, "1"},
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

TEST_F(CommandLineRunTest, EachLineIsFlushedWhenNotATerminal) {
  WriteFileOrDie(dir_.Path("p1.mp3"), PatternBytes(300, 1));
  WriteFileOrDie(dir_.Path("p2.mp3"), PatternBytes(300, 2));
  FlushRecorder recorder;
  std::ostream out(&recorder);
  std::ostringstream err;

  EXPECT_EQ(RunCommandLine({"--dir", dir_.path(), "p", "1"}, out, err, {},
                           RealFileSystem()),
            kExitCompleted);

  // A reader of the pipe gets each line as soon as it is written.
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
      {MergeOutcome::kPrefixNamesChunks, 65},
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
  std::string name;  // under the test's folder
  bool make_file;
  std::string complaint;  // after the folder's name, as printed
};

class NoFolderTest : public testing::TestWithParam<FolderCase> {
 protected:
  ScopedTempDir dir_;
};

TEST_P(NoFolderTest, ExitsWith66AndNamesIt) {
  const FolderCase& c = GetParam();
  const std::string path = dir_.Path(c.name);
  if (c.make_file) WriteFileOrDie(path, PatternBytes(300, 1));

  const Result result = RunCli({"--dir", path, "p", "1"});

  EXPECT_EQ(result.exit_code, kExitNoFolder);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "segjoin-cli: " + dir_.path() + "/" + c.complaint);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoFolderTest,
    testing::Values(
        FolderCase{"missing", false, "missing: no such folder\n"},
        FolderCase{"missing/deeper", false, "missing/deeper: no such folder\n"},
        FolderCase{"p1.mp3", true, "p1.mp3: not a folder\n"},
        FolderCase{"录音\n\x1b", false, "录音\\n\\x1b: no such folder\n"}));

}  // namespace
}  // namespace segjoin
