// The launcher that the process tests stand on, with the shell as the
// child: what reaches the child, where its streams go, how its end is told.
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include "merge/testing/child_process.h"
#include "merge/testing/test_files.h"

namespace segjoin {
namespace {

// `script` run by the shell with `arguments` as $1...; its output and end.
struct ScriptRun {
  std::string output;
  std::optional<ChildEnd> end;
};

ScriptRun RunScript(const std::string& script,
                    const std::vector<std::string>& arguments = {},
                    ChildOptions options = {}) {
  // The extra "sh" becomes $0, so the given arguments start at $1.
  std::vector<std::string> argv = {"sh", "-c", script, "sh"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // Output is captured by default, so tests can compare what the script printed.
  if (options.out.kind() == ChildStream::Kind::kInherit)
    options.out = ChildStream::Pipe();
  ChildProcess child;
  std::string err;
  if (!child.Start(argv, std::move(options), &err)) {
    ADD_FAILURE() << err;
    return {};
  }
  ScriptRun run;
  // Output is read to its end before waiting, so a child that fills the pipe is not left blocked
  // while the test waits for it.
  run.output = child.ReadAll();
  run.end = child.Wait();
  return run;
}

TEST(ChildProcessTest, ArgumentsArriveAsGiven) {
  // An empty argument, quotes, backslashes, a variable name, a newline and non-ASCII text must
  // each arrive byte for byte, unexpanded and unsplit.
  const std::vector<std::string> arguments = {
      "合成音频.mp3",  "two words", "",      "\"quoted\"",
      "back\\slash\\", "'single'",  "$HOME", "a\nb"};
  std::string expected;
  // The "|" after each argument lets an empty argument show in the output.
  for (const std::string& argument : arguments) expected += argument + "|";
  const ScriptRun run = RunScript("printf '%s|' \"$@\"", arguments);
  EXPECT_EQ(run.output, expected);
}

TEST(ChildProcessTest, TellsHowTheChildEnded) {
  const struct {
    const char* script;
    std::string ending;
  } cases[] = {
      {"exit 0", "exit 0"},
      {"exit 3", "exit 3"},
      {"kill -TERM $$", "signal 15"},
      {"kill -KILL $$", "signal 9"},
  };
  for (const auto& c : cases) {
    const ScriptRun run = RunScript(c.script);
    ASSERT_TRUE(run.end) << c.script;
    EXPECT_EQ(Describe(*run.end), c.ending) << c.script;
  }
}

TEST(ChildProcessTest, SignalsTheStarterIgnoresStartAtTheirDefaults) {
  struct sigaction ignore {
  }, old_int{}, old_pipe{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGPIPE, &ignore, &old_pipe);
  // The "exit 0" is reached only if the signal was ignored, so an inherited ignore would show as
  // "exit 0".
  const ScriptRun interrupted = RunScript("kill -INT $$; exit 0");
  const ScriptRun piped = RunScript("kill -PIPE $$; exit 0");
  // The starter's handlers are restored before any assertion can return early.
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  ASSERT_TRUE(interrupted.end && piped.end);
  EXPECT_EQ(Describe(*interrupted.end), "signal 2");
  EXPECT_EQ(Describe(*piped.end), "signal 13");
}

TEST(ChildProcessTest, InputPipeReachesTheChildAndClosesAtOnce) {
  ChildProcess child;
  ChildOptions options;
  options.in = ChildStream::Pipe();
  options.out = ChildStream::Pipe();
  std::string err;
  ASSERT_TRUE(child.Start({"cat"}, std::move(options), &err)) << err;
  // The "\r\n" line checks that ReadLine drops the carriage return.
  EXPECT_TRUE(child.Write("ready\r\nsecond line\nno end"));
  EXPECT_EQ(child.ReadLine(), "ready");
  EXPECT_EQ(child.ReadLine(), "second line");
  child.CloseInput();
  // "no end" has no newline, so ReadLine returns it only once cat sees end of input, exits, and
  // the output ends.
  EXPECT_EQ(child.ReadLine(), "no end");
  EXPECT_EQ(child.ReadLine(), std::nullopt);
  EXPECT_EQ(Describe(child.Wait().value_or(ChildEnd{true, -1})), "exit 0");
}

TEST(ChildProcessTest, StreamsGoWhereTheyAreSent) {
  ScopedTempDir dir;
  const std::string input = dir.Path("input.txt");
  const std::string output = dir.Path("output.txt");
  WriteFileBytes(input, "from a file\n");
  // Longer old content shows that the output file is emptied, not overwritten in place.
  WriteFileBytes(output, "an old, longer content to be emptied\n");

  ChildOptions to_file;
  to_file.in = ChildStream::File(input);
  to_file.out = ChildStream::File(output);
  to_file.err = ChildStream::SameAsOutput();
  // "to error" follows cat's output in the same file, because standard error shares standard
  // output.
  RunScript("cat; echo to error >&2", {}, std::move(to_file));
  EXPECT_EQ(ReadFileOrEmpty(output), "from a file\nto error\n");

  ChildOptions nothing_in;
  nothing_in.in = ChildStream::Null();
  nothing_in.err = ChildStream::Null();
  // The null device gives cat an immediate end of input, and "lost" goes nowhere, so only "end" is
  // captured.
  EXPECT_EQ(RunScript("cat; echo lost >&2; echo end", {}, std::move(nothing_in))
                .output,
            "end\n");

  ChildOptions elsewhere;
  elsewhere.directory = dir.path();
  // The relative name resolves in the child's directory, not in the test's.
  EXPECT_EQ(RunScript("cat input.txt", {}, std::move(elsewhere)).output,
            "from a file\n");
}

TEST(ChildProcessTest, OutputHandedToAnotherChild) {
  ChildProcess writer, reader;
  ChildOptions writer_options;
  writer_options.out = ChildStream::Pipe();
  std::string err;
  ASSERT_TRUE(writer.Start({"sh", "-c", "printf 'one\\ntwo\\n'"},
                           std::move(writer_options), &err))
      << err;
  ChildOptions reader_options;
  reader_options.in = ChildStream::Handed(writer.TakeOutput());
  reader_options.out = ChildStream::Pipe();
  ASSERT_TRUE(reader.Start({"tail", "-1"}, std::move(reader_options), &err))
      << err;
  // Only the reader holds the pipe now: it sees the end of it.
  EXPECT_EQ(reader.ReadAll(), "two\n");
  // After TakeOutput the writer no longer reads the pipe, so ReadLine gives nothing.
  EXPECT_EQ(writer.ReadLine(), std::nullopt);
  ASSERT_TRUE(reader.Wait() && writer.Wait());
}

TEST(ChildProcessTest, WaitsAsLongAsAskedAndKills) {
  ChildProcess child;
  std::string err;
  ASSERT_TRUE(child.Start({"sleep", "60"}, {}, &err)) << err;
  // Wait(50) returns with nothing while sleep still runs.
  EXPECT_EQ(child.Wait(50), std::nullopt) << "it still runs";
  child.Kill();
  // Kill already reaped the child, so Wait(0) returns the cached end.
  ASSERT_TRUE(child.Wait(0));
  EXPECT_EQ(Describe(*child.Wait(0)), "signal 9");
}

TEST(ChildProcessTest, ProgramThatCannotStartSaysWhy) {
  ScopedTempDir dir;
  const std::string missing = dir.Path("missing");
  ChildProcess child;
  ChildOptions options;
  options.out = ChildStream::Pipe();
  std::string err;
  EXPECT_FALSE(child.Start({missing}, std::move(options), &err));
  EXPECT_EQ(err, "cannot start " + missing + ": No such file or directory");
  EXPECT_FALSE(child.started());
  // A failed Start leaves nothing to wait for or read.
  EXPECT_EQ(child.Wait(), std::nullopt);
  EXPECT_EQ(child.ReadLine(), std::nullopt);
}

}  // namespace
}  // namespace segjoin
