// segjoin-cli as a whole process: what only a real standard output, real
// signals and a real exit status show.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "merge/testing/test_support.h"

extern char** environ;

namespace segjoin {
namespace {

constexpr char kCliPath[] = SEGJOIN_CLI_PATH;

// Enough segments that their progress lines (about 230 KB) overflow a pipe
// and whatever a reader takes in one read, so that writes are still to come
// when a reader that took one line is gone.
constexpr int kLongSeries = 8000;

// Starts `argv[0]` (looked up in PATH) with its standard streams on the
// given descriptors (-1 leaves one as it is). The signals segjoin-cli deals
// with start at their defaults, whatever the test runner ignores.
pid_t Start(const std::vector<std::string>& argv, int in_fd, int out_fd,
            int err_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int targets[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  const int sources[] = {in_fd, out_fd, err_fd};
  for (int i = 0; i < 3; ++i) {
    if (sources[i] >= 0)
      posix_spawn_file_actions_adddup2(&actions, sources[i], targets[i]);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP})
    sigaddset(&defaults, signal_number);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> pointers;
  for (const std::string& arg : argv)
    pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, pointers[0], &actions, &attributes, pointers.data(),
                   environ) != 0)
    pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Describes how a process ended, for messages that say it.
std::string Ending(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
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
  int OpenScratch(const std::string& name) {
    return open(scratch_.Path(name).c_str(),
                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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
  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  const int head_out = OpenScratch("head.txt");
  const int cli_err = OpenScratch("err.txt");
  ASSERT_GE(head_out, 0);
  ASSERT_GE(cli_err, 0);

  // segjoin-cli --dir DIR p 1 | head -1
  const pid_t cli =
      Start(Cli({"--dir", dir_.path(), "p", "1"}), -1, pipe_ends[1], cli_err);
  const pid_t head = Start({"head", "-1"}, pipe_ends[0], head_out, -1);
  ASSERT_GT(cli, 0);
  ASSERT_GT(head, 0);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  const int head_status = WaitFor(head);
  const int cli_status = WaitFor(cli);
  close(head_out);
  close(cli_err);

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
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  const int err = OpenScratch("err.txt");
  ASSERT_GE(full, 0);
  ASSERT_GE(err, 0);

  const std::vector<std::string> args =
      c.help ? Cli({"--help"}) : Cli({"--dir", dir_.path(), "p", "1"});
  const pid_t cli = Start(args, -1, full, err);
  ASSERT_GT(cli, 0);
  const int status = WaitFor(cli);
  close(full);
  close(err);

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
  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  const pid_t cli =
      Start(Cli({"--dir", dir_.path(), "p", "1"}), -1, pipe_ends[1], -1);
  ASSERT_GT(cli, 0);
  close(pipe_ends[1]);

  // The first line says the job is under way; since nobody reads on, the
  // full pipe holds the job back until the signal comes.
  std::string first_line;
  char byte = 0;
  while (read(pipe_ends[0], &byte, 1) == 1 && byte != '\n') first_line += byte;
  EXPECT_EQ(first_line, "已经处理到：p1.mp3");
  // Ending by the default action would look the same from here: the
  // handler that removes the staging files must be in place.
  EXPECT_TRUE(CatchesSignal(cli, GetParam()));
  kill(cli, GetParam());
  const int status = WaitFor(cli);
  close(pipe_ends[0]);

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
