// segjoin-cli as a whole process: what only a real standard output, real
// signals and a real exit status show.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "merge/testing/child_process.h"
#include "merge/testing/test_support.h"

namespace segjoin {
namespace {

constexpr char kCliPath[] = SEGJOIN_CLI_PATH;

// Enough segments that their progress lines (about 230 KB) overflow a pipe
// and whatever a reader takes in one read, so that writes are still to come
// when a reader that took one line is gone.
constexpr int kLongSeries = 8000;

// Describes how a process ended, for messages that say it.
std::string Ending(const std::optional<ChildEnd>& end) {
  return end ? Describe(*end) : "still running";
}

std::string Exited(int code) { return "exit " + std::to_string(code); }

// Whether the process `pid` has a handler of its own for `signal_number`,
// as the kernel lists it.
bool CatchesSignal(pid_t pid, int signal_number) {
  const std::string status =
      ReadFileOrEmpty("/proc/" + std::to_string(pid) + "/status");
  const size_t line = status.find("\nSigCgt:");
  if (line == std::string::npos) {
    ADD_FAILURE() << "no SigCgt line for process " << pid;
    return false;
  }
  const unsigned long long caught =
      std::stoull(status.substr(line + 8), nullptr, 16);
  return (caught >> (signal_number - 1)) & 1;
}

class CliProcessTest : public testing::Test {
 protected:
  // Segments p1.mp3 ... p<count>.mp3 in the job's folder; their joined
  // content.
  std::string WriteSeries(int count) {
    std::string joined;
    for (int number = 1; number <= count; ++number) {
      const std::string content = PatternBytes(200 + number % 7, number);
      WriteFileOrDie(dir_.Path(SegmentName(number)), content);
      joined += content;
    }
    return joined;
  }

  static std::string SegmentName(int number) {
    return "p" + std::to_string(number) + ".mp3";
  }

  // A file outside the job's folder, written by a child process.
  ChildStream Scratch(const std::string& name) {
    return ChildStream::File(scratch_.Path(name));
  }

  std::vector<std::string> Cli(std::vector<std::string> args) {
    args.insert(args.begin(), kCliPath);
    return args;
  }

  ScopedTempDir dir_;
  ScopedTempDir scratch_;
};

TEST_F(CliProcessTest, ReaderThatTakesOneLineDoesNotEndTheJob) {
  const std::string joined = WriteSeries(kLongSeries);

  // segjoin-cli --dir DIR p 1 | head -1
  ChildProcess cli, head;
  std::string err;
  ChildOptions cli_options;
  cli_options.out = ChildStream::Pipe();
  cli_options.err = Scratch("err.txt");
  ASSERT_TRUE(cli.Start(Cli({"--dir", dir_.path(), "p", "1"}),
                        std::move(cli_options), &err))
      << err;
  ChildOptions head_options;
  head_options.in = ChildStream::Handed(cli.TakeOutput());
  head_options.out = Scratch("head.txt");
  ASSERT_TRUE(head.Start({"head", "-1"}, std::move(head_options), &err)) << err;
  const std::optional<ChildEnd> head_status = head.Wait();
  const std::optional<ChildEnd> cli_status = cli.Wait();

  EXPECT_EQ(Ending(head_status), Exited(0));
  EXPECT_EQ(ReadFileOrEmpty(scratch_.Path("head.txt")), "已经处理到：p1.mp3\n");
  // The job ran to its end and says so by its exit status alone.
  EXPECT_EQ(Ending(cli_status), Exited(kExitCompleted));
  EXPECT_EQ(ReadFileOrEmpty(scratch_.Path("err.txt")), "");
  EXPECT_TRUE(ReadFileOrEmpty(dir_.Path("合成音频.mp3")) == joined);
}

struct FullOutputCase {
  std::string name;
  int segments;
  bool output_blocked;  // a folder where the output file should go
  bool help;
  int exit_code;
  std::string job_ending;  // as the last line on standard error tells it
  // How the job's own line, before that one, begins; "" for none.
  std::string job_why = "";
};

class FullOutputTest : public CliProcessTest,
                       public testing::WithParamInterface<FullOutputCase> {};

TEST_P(FullOutputTest, ExitStatusAndOneLineTellTheFailure) {
  const FullOutputCase& c = GetParam();
  const std::string joined = WriteSeries(c.segments);
  if (c.output_blocked) {
    ASSERT_EQ(mkdir(dir_.Path("合成音频.mp3").c_str(), 0755), 0);
  }
  const std::vector<std::string> args =
      c.help ? Cli({"--help"}) : Cli({"--dir", dir_.path(), "p", "1"});
  ChildProcess cli;
  ChildOptions options;
  options.out = ChildStream::File("/dev/full");
  options.err = Scratch("err.txt");
  std::string err;
  ASSERT_TRUE(cli.Start(args, std::move(options), &err)) << err;
  const std::optional<ChildEnd> status = cli.Wait();

  EXPECT_EQ(Ending(status), Exited(c.exit_code));
  const std::string last_line =
      "segjoin-cli: standard output could not be written" + c.job_ending + "\n";
  const std::string said = ReadFileOrEmpty(scratch_.Path("err.txt"));
  ASSERT_GE(said.size(), last_line.size()) << said;
  EXPECT_EQ(said.substr(said.size() - last_line.size()), last_line);
  // The job's failure is explained first, in a line of its own.
  const std::string before = said.substr(0, said.size() - last_line.size());
  if (c.job_why.empty()) {
    EXPECT_EQ(before, "");
  } else {
    EXPECT_EQ(before.rfind(c.job_why, 0), 0u) << before;
    EXPECT_EQ(before.find('\n'), before.size() - 1) << before;
  }
  // The failed output did not stop the job.
  if (c.exit_code == kExitOutputFailed && !c.help) {
    EXPECT_TRUE(ReadFileOrEmpty(dir_.Path("合成音频.mp3")) == joined);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullOutputTest,
    testing::Values(
        FullOutputCase{"JobDone", 3, false, false, kExitOutputFailed,
                       "; the job ended with 处理完成"},
        // The job's own failure wins over the lost report of it.
        FullOutputCase{"NoSegment", 0, false, false, kExitNoSegment,
                       "; the job ended with 处理有问题，请检测",
                       "segjoin-cli: the series starts at "},
        FullOutputCase{"WriteFailed", 1, true, false, kExitFileError,
                       "; the job ended with 写入失败：合成音频.mp3",
                       "segjoin-cli: cannot write "},
        FullOutputCase{"Help", 0, false, true, kExitOutputFailed, ""}),
    [](const testing::TestParamInfo<FullOutputCase>& info) {
      return info.param.name;
    });

class InterruptTest : public CliProcessTest,
                      public testing::WithParamInterface<int> {};

TEST_P(InterruptTest, EndsByTheSignalLeavingOnlyTheSegments) {
  WriteSeries(kLongSeries);
  ChildProcess cli;
  ChildOptions options;
  options.out = ChildStream::Pipe();
  std::string err;
  ASSERT_TRUE(cli.Start(Cli({"--dir", dir_.path(), "p", "1"}),
                        std::move(options), &err))
      << err;

  // The first line says the job is under way; since nobody reads on, the
  // full pipe holds the job back until the signal comes.
  EXPECT_EQ(cli.ReadLine(), "已经处理到：p1.mp3");
  // Ending by the default action would look the same from here: the
  // handler that removes the staging files must be in place.
  const pid_t pid = static_cast<pid_t>(cli.id());
  EXPECT_TRUE(CatchesSignal(pid, GetParam()));
  kill(pid, GetParam());
  const std::optional<ChildEnd> status = cli.Wait();

  EXPECT_EQ(Ending(status), "signal " + std::to_string(GetParam()));
  std::vector<std::string> segments;
  for (int number = 1; number <= kLongSeries; ++number)
    segments.push_back(SegmentName(number));
  std::sort(segments.begin(), segments.end());
  EXPECT_TRUE(dir_.List() == segments) << "left behind in " << dir_.path();
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest,
                         testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

}  // namespace
}  // namespace segjoin
