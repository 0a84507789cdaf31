// The file layer's cases that only Windows has, beside the portable ones
// that every system runs (disk_file_system_test.cc, merge_job_test.cc):
// files held by another program through share modes, a killed job's
// staging file that goes with it, device names. Other programs are played
// by segjoin_file_holder.exe (testing/file_holder_win32.cc) beside this one.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merge/disk_file_system.h"
#include "merge/naming.h"
#include "merge/platform.h"
#include "merge/testing/child_process.h"
#include "merge/testing/test_support.h"
#include "merge/win32_text.h"

namespace segjoin {
namespace {

constexpr DWORD kWaitMs = 10000;

// segjoin_file_holder.exe holding `path` in `mode` ("--write", "--read",
// "--stage", ...), until End() or Kill(); killed when dropped.
class OtherProgram {
 public:
  OtherProgram(std::wstring_view mode, const std::string& path) {
    ChildOptions options;
    options.in = ChildStream::Pipe();
    options.out = ChildStream::Pipe();
    options.err = ChildStream::SameAsOutput();
    std::string err;
    if (!process_.Start(
            {RunDirectory().value_or(".") + "\\segjoin_file_holder.exe",
             Narrow(mode), path},
            std::move(options), &err))
      return;
    // Its first line, "ready" or "refused".
    answer_ = process_.ReadLine().value_or("");
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  const std::string& answer() const { return answer_; }

  // Lets go of the file and ends; its exit code, or -1.
  int End() {
    if (!process_.started()) return -1;
    process_.CloseInput();
    const std::optional<ChildEnd> end = process_.Wait(kWaitMs);
    return end ? end->code : -1;
  }

  // Ends it as Task Manager does: no clean-up of its own.
  void Kill() { process_.Kill(); }

 private:
  ChildProcess process_;
  std::string answer_;
};

std::vector<std::string> StagingFileNames(const ScopedTempDir& dir) {
  std::vector<std::string> names;
  for (const std::string& name : dir.List())
    if (IsStagingFileName(name)) names.push_back(name);
  return names;
}

TEST(SegmentReadWin32Test, ThingsThatAreNoSegmentAreAbsent) {
  ScopedTempDir dir;
  WriteFileOrDie(dir.Path("empty.mp3"), "");
  std::filesystem::create_directory(PathOf(dir.Path("文件夹.mp3")));
  // Sparse: 2 GiB exactly is one byte too large.
  WriteFileOrDie(dir.Path("huge.mp3"), "");
  std::filesystem::resize_file(PathOf(dir.Path("huge.mp3")), 2147483648u);

  for (const char* name :
       {"missing.mp3", "empty.mp3", "文件夹.mp3", "huge.mp3", "NUL"}) {
    EXPECT_EQ(RealFileSystem().OpenSegment(dir.Path(name)).state,
              SegmentState::kEndsSeries)
        << name;
  }
  std::filesystem::resize_file(PathOf(dir.Path("huge.mp3")), 2147483647u);
  EXPECT_EQ(RealFileSystem().OpenSegment(dir.Path("huge.mp3")).state,
            SegmentState::kPresent);
}

TEST(SegmentReadWin32Test, SegmentARecorderWritesIsAbsentUntilItLetsGo) {
  ScopedTempDir dir;
  const std::string path = dir.Path("录音1.mp3");
  const std::string content = PatternBytes(3000, 1);
  WriteFileOrDie(path, content);
  OtherProgram recorder(L"--write", path);
  ASSERT_EQ(recorder.answer(), "ready");

  EXPECT_EQ(RealFileSystem().OpenSegment(path).state, SegmentState::kEndsSeries);

  EXPECT_EQ(recorder.End(), 0);
  EXPECT_TRUE(ReadSegment(RealFileSystem(), path) == content);
}

TEST(SegmentReadWin32Test, NobodyStartsWritingASegmentWhileItIsRead) {
  ScopedTempDir dir;
  const std::string path = dir.Path("录音1.mp3");
  WriteFileOrDie(path, PatternBytes(3000, 1));
  OpenedSegment segment = RealFileSystem().OpenSegment(path);
  ASSERT_EQ(segment.state, SegmentState::kPresent);

  OtherProgram recorder(L"--write", path);
  EXPECT_EQ(recorder.answer(), "refused");
  // A player reading along is welcome.
  OtherProgram player(L"--read", path);
  EXPECT_EQ(player.answer(), "ready");
}

// On Windows a rename over a file that a player holds open is refused.
TEST(StagingWin32Test, CommitOverAnOutputAPlayerHoldsKeepsTheOldOne) {
  ScopedTempDir dir;
  WriteFileOrDie(dir.Path("合成音频.mp3"), "earlier");
  OtherProgram player(L"--read", dir.Path("合成音频.mp3"));
  ASSERT_EQ(player.answer(), "ready");
  auto staging = RealFileSystem().CreateStagingFile(dir.path(), nullptr);
  ASSERT_NE(staging, nullptr);
  ASSERT_TRUE(staging->Append("data", 4));

  EXPECT_FALSE(staging->CommitAs(dir.Path("合成音频.mp3"), CommitOf::kOutput));
  staging.reset();

  EXPECT_EQ(player.End(), 0);
  EXPECT_EQ(ReadFileOrEmpty(dir.Path("合成音频.mp3")), "earlier");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"合成音频.mp3"});
}

TEST(KilledJobWin32Test, ItsStagingFileGoesWithIt) {
  ScopedTempDir dir;
  OtherProgram job(L"--stage", dir.path());
  ASSERT_EQ(job.answer(), "ready");
  ASSERT_EQ(StagingFileNames(dir).size(), 1u);
  // Another job's clean-up leaves a live job's file alone.
  RealFileSystem().RemoveAbandonedStagingFiles(dir.path());
  EXPECT_EQ(StagingFileNames(dir).size(), 1u);

  job.Kill();

  // Gone with the process, before any clean-up.
  EXPECT_TRUE(dir.List().empty());
}

// A job that ends, or shuts down as a window closed mid-job does (and then
// stages nothing more), leaves nothing behind.
TEST(KilledJobWin32Test, EndedOrShutDownJobLeavesNothing) {
  for (const wchar_t* mode : {L"--stage", L"--shut-down"}) {
    SCOPED_TRACE(Narrow(mode));
    ScopedTempDir dir;
    OtherProgram job(mode, dir.path());
    EXPECT_EQ(job.answer(), "ready");
    EXPECT_EQ(job.End(), 0);
    EXPECT_TRUE(dir.List().empty());
  }
}

// A program killed while it commits leaves the output whole, the new one or
// the one before. A kill between the unmarking of the staging file and its
// rename leaves the staging file, which no live job holds: the next job's
// clean-up removes it.
TEST(KilledJobWin32Test, KillDuringCommitsLeavesAWholeOutput) {
  ScopedTempDir dir;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    OtherProgram job(L"--commit-loop", dir.path());
    ASSERT_EQ(job.answer(), "ready");
    Sleep(static_cast<DWORD>(round % 7));
    job.Kill();
    if (!StagingFileNames(dir).empty())
      std::printf("round %d: the kill left a staging file\n", round);
    RealFileSystem().RemoveAbandonedStagingFiles(dir.path());
    EXPECT_EQ(StagingFileNames(dir), std::vector<std::string>{});
    const std::string output = ReadFileOrEmpty(dir.Path("合成音频.mp3"));
    EXPECT_TRUE(output == std::string(256 * 1024, 'o'))
        << "the output has " << output.size() << " bytes";
  }
}

}  // namespace
}  // namespace segjoin
