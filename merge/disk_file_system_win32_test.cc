// The file layer over the Win32 calls (platform_win32.cc), met with the
// cases that the POSIX tests give platform_posix.cc: segments held by another
// program, staging and commit, a job killed mid-way, a folder where the
// output must go, and a disk that runs full. Other processes are played by
// segjoin_file_holder.exe (file_holder_win32.cc) beside this program.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merge/disk_file_system.h"
#include "merge/merge_job.h"
#include "merge/naming.h"
#include "merge/platform.h"
#include "merge/test_support.h"
#include "merge/win32_text.h"

namespace segjoin {
namespace {

constexpr std::string_view kPrefix = "2023-05-20184601";
constexpr DWORD kWaitMs = 10000;

// segjoin_file_holder.exe holding `path` in `mode` ("--write", "--read",
// "--stage"), until End() or Kill(); killed when dropped.
class OtherProgram {
 public:
  OtherProgram(std::wstring_view mode, const std::string& path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_write, in_read;
    if (!CreatePipe(&out_read_, &out_write, &inherit, 0)) return;
    if (!CreatePipe(&in_read, &in_write_, &inherit, 0)) {
      CloseHandle(out_write);
      return;
    }
    SetHandleInformation(out_read_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(in_write_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = out_write;
    const std::wstring program =
        Widen(RunDirectory().value_or(".") + "\\segjoin_file_holder.exe");
    std::wstring command_line = L"\"" + program + L"\" " + std::wstring(mode) +
                                L" \"" + Widen(path) + L"\"";
    started_ =
        CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                       TRUE, 0, nullptr, nullptr, &startup, &process_);
    CloseHandle(out_write);
    CloseHandle(in_read);
    if (!started_) return;
    // Its first line, "ready" or "refused", which the C runtime ends with
    // "\r\n".
    char byte;
    DWORD got = 0;
    while (ReadFile(out_read_, &byte, 1, &got, nullptr) && got == 1 &&
           byte != '\n') {
      if (byte != '\r') answer_ += byte;
    }
  }
  ~OtherProgram() {
    if (started_) {
      Kill();
      CloseHandle(process_.hThread);
      CloseHandle(process_.hProcess);
    }
    if (in_write_) CloseHandle(in_write_);
    if (out_read_) CloseHandle(out_read_);
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  const std::string& answer() const { return answer_; }

  // Lets go of the file and ends; its exit code, or -1.
  int End() {
    if (!started_) return -1;
    CloseHandle(in_write_);
    in_write_ = nullptr;
    DWORD code = 0;
    if (WaitForSingleObject(process_.hProcess, kWaitMs) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process_.hProcess, &code))
      return -1;
    return static_cast<int>(code);
  }

  // Ends it as Task Manager does: no clean-up of its own.
  void Kill() {
    TerminateProcess(process_.hProcess, 9);
    WaitForSingleObject(process_.hProcess, kWaitMs);
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION process_{};
  HANDLE in_write_ = nullptr;
  HANDLE out_read_ = nullptr;
  std::string answer_;
};

std::vector<std::string> StagingFileNames(const ScopedTempDir& dir) {
  std::vector<std::string> names;
  for (const std::string& name : dir.List())
    if (IsStagingFileName(name)) names.push_back(name);
  return names;
}

// The whole segment as read through the file layer, or "" if absent.
std::string ReadSegment(const std::string& path) {
  OpenedSegment segment = RealFileSystem().OpenSegment(path);
  if (segment.state != SegmentState::kPresent) return "";
  std::string content(segment.file->size() + 10, '\0');
  const std::optional<size_t> got =
      segment.file->ReadAt(0, content.data(), content.size());
  if (!got) return "read failed";
  content.resize(*got);
  return content;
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
              SegmentState::kAbsent)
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

  EXPECT_EQ(RealFileSystem().OpenSegment(path).state, SegmentState::kAbsent);

  EXPECT_EQ(recorder.End(), 0);
  EXPECT_TRUE(ReadSegment(path) == content);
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

// Windows has no files without a name, so every layer stages under a
// hidden name; with and without the kernel copy, which Windows lacks too.
struct Layer {
  const char* name;
  DiskFileSystem::Options options;
};

class StagingWin32Test : public testing::TestWithParam<Layer> {
 protected:
  DiskFileSystem file_system_{GetParam().options};
  ScopedTempDir dir_;
};

TEST_P(StagingWin32Test, AppearsOnlyWhenCommitted) {
  WriteFileOrDie(dir_.Path("合成音频.mp3"), "earlier");
  const std::string segment = PatternBytes((2 << 20) + 7, 2);
  WriteFileOrDie(dir_.Path("seg.mp3"), segment);
  OpenedSegment opened = file_system_.OpenSegment(dir_.Path("seg.mp3"));
  ASSERT_EQ(opened.state, SegmentState::kPresent);
  auto staging = file_system_.CreateStagingFile(dir_.path());
  ASSERT_NE(staging, nullptr);
  ASSERT_TRUE(staging->Append("head", 4));
  uint64_t copied = 0;
  ASSERT_EQ(staging->AppendFrom(*opened.file, 0, segment.size(), copied),
            CopyStatus::kOk);
  ASSERT_TRUE(staging->Flush());
  EXPECT_EQ(ReadFileOrEmpty(dir_.Path("合成音频.mp3")), "earlier");
  // Nobody reads it half written.
  const std::vector<std::string> staged = StagingFileNames(dir_);
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_EQ(RealFileSystem().OpenSegment(dir_.Path(staged[0])).state,
            SegmentState::kAbsent);

  ASSERT_TRUE(staging->CommitAs(dir_.Path("合成音频.mp3")));
  staging.reset();
  opened.file.reset();

  EXPECT_TRUE(ReadFileOrEmpty(dir_.Path("合成音频.mp3")) == "head" + segment);
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"seg.mp3", "合成音频.mp3"}));
}

TEST_P(StagingWin32Test, DroppedLeavesNothing) {
  auto staging = file_system_.CreateStagingFile(dir_.path());
  ASSERT_NE(staging, nullptr);
  ASSERT_TRUE(staging->Append(PatternBytes(2 << 20, 3).data(), 2 << 20));
  staging.reset();
  EXPECT_TRUE(dir_.List().empty());
}

TEST_P(StagingWin32Test, CommitOverAFolderFailsAndLeavesNothing) {
  std::filesystem::create_directory(PathOf(dir_.Path("合成音频.mp3")));
  auto staging = file_system_.CreateStagingFile(dir_.path());
  ASSERT_NE(staging, nullptr);
  ASSERT_TRUE(staging->Append("data", 4));

  EXPECT_FALSE(staging->CommitAs(dir_.Path("合成音频.mp3")));
  staging.reset();

  EXPECT_TRUE(std::filesystem::is_directory(PathOf(dir_.Path("合成音频.mp3"))));
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"合成音频.mp3"});
}

TEST_P(StagingWin32Test, CommitOverAnOutputAPlayerHoldsKeepsTheOldOne) {
  WriteFileOrDie(dir_.Path("合成音频.mp3"), "earlier");
  OtherProgram player(L"--read", dir_.Path("合成音频.mp3"));
  ASSERT_EQ(player.answer(), "ready");
  auto staging = file_system_.CreateStagingFile(dir_.path());
  ASSERT_NE(staging, nullptr);
  ASSERT_TRUE(staging->Append("data", 4));

  EXPECT_FALSE(staging->CommitAs(dir_.Path("合成音频.mp3")));
  staging.reset();

  EXPECT_EQ(player.End(), 0);
  EXPECT_EQ(ReadFileOrEmpty(dir_.Path("合成音频.mp3")), "earlier");
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"合成音频.mp3"});
}

TEST_P(StagingWin32Test, InMissingDirectoryFails) {
  EXPECT_EQ(file_system_.CreateStagingFile(dir_.Path("missing")), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Layers, StagingWin32Test,
    testing::Values(Layer{"Default", {}},
                    Layer{"ThroughProcess", {false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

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

TEST(KilledJobWin32Test, EndedJobLeavesNothing) {
  ScopedTempDir dir;
  OtherProgram job(L"--stage", dir.path());
  ASSERT_EQ(job.answer(), "ready");
  EXPECT_EQ(job.End(), 0);
  EXPECT_TRUE(dir.List().empty());
}

class MergeJobWin32Test : public testing::Test {
 protected:
  // Writes segments 1, 2, ... of the given sizes into `dir`; returns them.
  static std::vector<std::string> WriteSeries(
      const std::string& dir, const std::vector<size_t>& sizes) {
    std::vector<std::string> contents;
    for (size_t i = 0; i < sizes.size(); ++i) {
      contents.push_back(PatternBytes(sizes[i], static_cast<int>(i)));
      WriteFileOrDie(
          JoinPath(dir, SegmentFileName(kPrefix, static_cast<int32_t>(i + 1))),
          contents.back());
    }
    return contents;
  }
  static MergeOutcome Run(const std::string& dir, FakeFields& fields,
                          uint64_t threshold = MergeJob::kChunkThreshold) {
    return MergeJob(fields, dir, RealFileSystem(), threshold).Run();
  }
  static void ExpectNoStagingLeft(const std::string& dir) {
    for (const auto& entry : std::filesystem::directory_iterator(PathOf(dir)))
      EXPECT_FALSE(IsStagingFileName(Utf8Of(entry.path().filename())))
          << Utf8Of(entry.path());
  }

  ScopedTempDir dir_;
};

TEST_F(MergeJobWin32Test, SegmentARecorderStillWritesEndsTheSeries) {
  const std::vector<std::string> segments =
      WriteSeries(dir_.path(), {300, 400, 500});
  OtherProgram recorder(L"--write", dir_.Path(SegmentFileName(kPrefix, 3)));
  ASSERT_EQ(recorder.answer(), "ready");
  FakeFields fields(std::string(kPrefix), "1");

  EXPECT_EQ(Run(dir_.path(), fields), MergeOutcome::kCompleted);

  EXPECT_TRUE(ReadFileOrEmpty(dir_.Path("合成音频.mp3")) ==
              segments[0] + segments[1]);
  ExpectNoStagingLeft(dir_.path());
}

TEST_F(MergeJobWin32Test, FolderWhereTheOutputMustGoFailsTheJob) {
  WriteSeries(dir_.path(), {300, 300});
  std::filesystem::create_directory(PathOf(dir_.Path("合成音频.mp3")));
  FakeFields fields(std::string(kPrefix), "1");

  EXPECT_EQ(Run(dir_.path(), fields), MergeOutcome::kWriteFailed);

  EXPECT_EQ(fields.statuses.back(), "写入失败：合成音频.mp3");
  EXPECT_TRUE(std::filesystem::is_directory(PathOf(dir_.Path("合成音频.mp3"))));
  ExpectNoStagingLeft(dir_.path());
}

TEST_F(MergeJobWin32Test, FolderWhereAChunkMustGoFailsTheJob) {
  WriteSeries(dir_.path(), {600, 600, 600});
  WriteFileOrDie(dir_.Path("合成音频.mp3"), "earlier output");
  std::filesystem::create_directory(PathOf(dir_.Path("合成音频2.mp3")));
  FakeFields fields(std::string(kPrefix), "1");

  EXPECT_EQ(Run(dir_.path(), fields, /*threshold=*/500),
            MergeOutcome::kWriteFailed);

  EXPECT_EQ(fields.statuses.back(), "写入失败：合成音频2.mp3");
  EXPECT_EQ(ReadFileOrEmpty(dir_.Path("合成音频.mp3")), "earlier output");
  ExpectNoStagingLeft(dir_.path());
}

// A disk that really runs out of space: a 4 MiB file system that the test
// fixture mounts as root (cmake/windows_tests.cmake) and names, as Windows
// sees it, in SEGJOIN_SMALL_DISK. Most of it is taken by the segments.
std::optional<std::string> SmallDisk() {
  wchar_t value[MAX_PATH];
  const DWORD length =
      GetEnvironmentVariableW(L"SEGJOIN_SMALL_DISK", value, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  const std::string path = Narrow(std::wstring_view(value, length));
  if (!std::filesystem::is_directory(PathOf(path))) return std::nullopt;
  return path;
}

struct FullDiskCase {
  const char* name;
  std::vector<size_t> segments;
  uint64_t threshold;
  const char* status;
};

class FullDiskWin32Test : public MergeJobWin32Test,
                          public testing::WithParamInterface<FullDiskCase> {
 protected:
  void SetUp() override {
    const std::optional<std::string> disk = SmallDisk();
    if (!disk)
      GTEST_SKIP() << "no small disk: the test fixture mounts one as root";
    folder_ = JoinPath(*disk, GetParam().name);
    ASSERT_TRUE(std::filesystem::create_directory(PathOf(folder_)));
  }
  void TearDown() override {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(PathOf(folder_), ignored);
  }
  std::string folder_;
};

TEST_P(FullDiskWin32Test, NamesTheFileTheLostDataWasFor) {
  WriteSeries(folder_, GetParam().segments);
  const std::string output = JoinPath(folder_, "合成音频.mp3");
  WriteFileOrDie(output, "earlier output");
  FakeFields fields(std::string(kPrefix), "1");

  EXPECT_EQ(Run(folder_, fields, GetParam().threshold),
            MergeOutcome::kWriteFailed);

  EXPECT_EQ(fields.statuses.back(), GetParam().status);
  EXPECT_EQ(ReadFileOrEmpty(output), "earlier output");
  ExpectNoStagingLeft(folder_);
}

constexpr size_t kKiB = 1024;
INSTANTIATE_TEST_SUITE_P(
    Cases, FullDiskWin32Test,
    testing::Values(
        FullDiskCase{"OutputWithoutChunks",
                     {1536 * kKiB, 1536 * kKiB},
                     MergeJob::kChunkThreshold,
                     "写入失败：合成音频.mp3"},
        FullDiskCase{"FirstChunk",
                     {1536 * kKiB, 1536 * kKiB},
                     1024 * kKiB,
                     "写入失败：合成音频.mp3"},
        // The first chunk and its copy in the output fit; the next does not.
        FullDiskCase{"SecondChunk",
                     {300 * kKiB, 300 * kKiB, 1536 * kKiB},
                     500 * kKiB,
                     "写入失败：合成音频2.mp3"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace segjoin
