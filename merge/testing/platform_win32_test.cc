// Tests of the Win32 file calls behind merge/platform.h, one by one, in a
// folder of its own under the temporary folder. Runs under Wine (ctest
// --preset win64 or win32) or on Windows:
//   segjoin_platform_tests.exe [--unreadable PATH] [GoogleTest options]
// PATH is a file of 300 bytes without read rights, which only the test
// session can make; without it those cases skip. With "--hold-staging PATH"
// it is the job that gets killed: it creates a staging file at PATH, prints
// "ready" and waits. With "--print-arguments ARG..." it prints each ARG as
// it arrived, each followed by "|".
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merge/disk_file_system.h"
#include "merge/naming.h"
#include "merge/platform.h"
#include "merge/testing/child_process.h"
#include "merge/staging_name.h"
#include "merge/testing/test_support.h"
#include "merge/win32_text.h"

namespace segjoin {
namespace {

// The file without read rights that the test session made, if any.
std::string unreadable_path;

// A raw handle for the test's own side of a check, closed when dropped.
os::File OpenRaw(const std::string& path, DWORD access, DWORD share,
                 DWORD disposition) {
  // A failed CreateFileW yields INVALID_HANDLE_VALUE, and the checks below expect such an os::File
  // to report !valid(). For an example, see the sharing-violation check in OpenForReading.
  return os::File(reinterpret_cast<os::File::Native>(
      CreateFileW(Widen(path).c_str(), access, share, nullptr, disposition,
                  FILE_ATTRIBUTE_NORMAL, nullptr)));
}

// The os::File keeps ownership. The HANDLE given here is only for Win32 calls made while that
// os::File lives, and must not be closed by the caller.
HANDLE Raw(const os::File& file) {
  return reinterpret_cast<HANDLE>(file.native());
}

// A file of `size` bytes that takes no room: Wine and NTFS leave the
// extension unwritten.
bool MakeFileOfSize(const std::string& path, uint64_t size) {
  // Sharing nothing keeps others out while the size is set. CREATE_ALWAYS empties a file already
  // at `path`.
  os::File file = OpenRaw(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
  LARGE_INTEGER end;
  // For size 2^31 the pointer moves to byte 2147483648, and SetEndOfFile makes that the end
  // without writing a byte. The && chain stops at the first failing step, and Close() comes last,
  // so a failed close also gives false.
  end.QuadPart = static_cast<LONGLONG>(size);
  return file.valid() &&
         SetFilePointerEx(Raw(file), end, nullptr, FILE_BEGIN) &&
         SetEndOfFile(Raw(file)) && file.Close();
}

uint64_t SizeOf(const os::File& file) {
  // Zeroed first, because the result of GetFileSizeEx is not checked: a failed call reports 0
  // rather than stray bits.
  LARGE_INTEGER size{};
  GetFileSizeEx(Raw(file), &size);
  return static_cast<uint64_t>(size.QuadPart);
}

// What the system reported, for a failure message.
std::string Described(const os::FileForReading& opened) {
  // Gives, for example, "opened, a plain file of 300 bytes" or "not opened, no plain file, 0
  // bytes, held for writing".
  return std::string(opened.file.valid() ? "opened" : "not opened") +
         (opened.plain_file ? ", a plain file of " : ", no plain file, ") +
         std::to_string(opened.size) + " bytes" +
         (opened.held_for_writing ? ", held for writing" : "");
}

// What the series rule makes of the file, on the real disk.
SegmentState StateOf(const std::string& path) {
  // Going through DiskFileSystem::OpenSegment lets each case check the series rule against the
  // same file the os layer just opened.
  return DiskFileSystem().OpenSegment(path).state;
}

// A folder of its own for each test, with a name beyond ASCII, as the
// recordings' folders have.
class PlatformWin32Test : public testing::Test {
 protected:
  // The fixture's ASSERT stops the test before any case runs in a folder that does not exist. The
  // folder goes with dir_.
  void SetUp() override {
    folder_ = dir_.Path("平台");
    ASSERT_TRUE(CreateDirectoryW(Widen(folder_).c_str(), nullptr));
  }

  // Declared before folder_, which is a path inside it.
  ScopedTempDir dir_;
  std::string folder_;
};

TEST_F(PlatformWin32Test, OpenForReading) {
  const std::string& folder = folder_;
  const std::string segment = JoinPath(folder, "录音1.mp3");
  const std::string being_written = JoinPath(folder, "录音2.mp3");
  const std::string read_elsewhere = JoinPath(folder, "录音3.mp3");
  const std::string empty = JoinPath(folder, "录音5.mp3");
  const std::string a_folder = JoinPath(folder, "录音6.mp3");
  const std::string largest = JoinPath(folder, "录音7.mp3");
  const std::string too_large = JoinPath(folder, "录音8.mp3");
  // All three plain segments get the same 300 bytes, so each opened one reports size 300.
  const std::string content(300, 'a');
  for (const std::string& path : {segment, being_written, read_elsewhere})
    WriteFileBytes(path, content);
  WriteFileBytes(empty, "");
  CreateDirectoryW(Widen(a_folder).c_str(), nullptr);
  // 2^31 - 1 = 2147483647 and 2^31 = 2147483648 sit on either side of the size where the series
  // rule stops counting a file as present. Whether MakeFileOfSize succeeded is not checked here.
  MakeFileOfSize(largest, (uint64_t{1} << 31) - 1);
  MakeFileOfSize(too_large, uint64_t{1} << 31);

  // Another program at work on two of them.
  const os::File writer =
      OpenRaw(being_written, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
              OPEN_EXISTING);
  // Shares only reading, as a player does: another reader may still open the file.
  const os::File reader =
      OpenRaw(read_elsewhere, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_TRUE(writer.valid() && reader.valid())
      << "the other programs hold their files";

  constexpr uint64_t k2GiB = uint64_t{1} << 31;
  // The first four flags are what OpenForReading should report for each case. `state` is what the
  // series rule should make of the file.
  const struct {
    const char* what;
    std::string path;
    bool opened;
    bool plain_file;
    uint64_t size;
    bool held_for_writing;
    SegmentState state;
  } cases[] = {
      {"a segment opens with its size", segment, true, true, 300, false,
       SegmentState::kPresent},
      {"one another program reads opens", read_elsewhere, true, true, 300,
       false, SegmentState::kPresent},
      {"one open for writing is held and absent", being_written, false, false,
       0, true, SegmentState::kEndsSeries},
      {"a missing file is absent", JoinPath(folder, "录音9.mp3"), false, false,
       0, false, SegmentState::kEndsSeries},
      {"an empty file opens and is absent", empty, true, true, 0, false,
       SegmentState::kEndsSeries},
      {"a folder is absent", a_folder, false, false, 0, false,
       SegmentState::kEndsSeries},
      {"a device is absent", JoinPath(folder, "NUL"), false, false, 0, false,
       SegmentState::kEndsSeries},
      {"2 GiB - 1 opens", largest, true, true, k2GiB - 1, false,
       SegmentState::kPresent},
      {"2 GiB opens and is absent", too_large, true, true, k2GiB, false,
       SegmentState::kEndsSeries},
      {"a name with a wildcard is absent", JoinPath(folder, "录音*.mp3"), false,
       false, 0, false, SegmentState::kEndsSeries},
  };
  // Each failure names its case, so one broken case does not hide the others.
  for (const auto& test : cases) {
    const os::FileForReading opened = os::OpenForReading(test.path);
    EXPECT_TRUE(opened.file.valid() == test.opened &&
                opened.plain_file == test.plain_file &&
                opened.size == test.size &&
                opened.held_for_writing == test.held_for_writing)
        << test.what << ": " << Described(opened);
    // Checked apart from the flags, so a wrong state shows even when the os layer reported as
    // expected.
    EXPECT_EQ(StateOf(test.path), test.state) << test.what;
  }

  // Kept open for the rest of the test. While it is open, a writer must get
  // ERROR_SHARING_VIOLATION, so OpenForReading shares no writing. GetLastError is read in the same
  // expression, right after the failed open.
  const os::FileForReading opened = os::OpenForReading(segment);
  EXPECT_TRUE(!OpenRaw(segment, GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING)
                   .valid() &&
              GetLastError() == ERROR_SHARING_VIOLATION)
      << "nobody can start writing a segment while it is open";
  // 400 bytes of room for a 300-byte file, so a read that returned more than the file holds would
  // show as a count above 300.
  char data[400];
  const std::optional<size_t> got =
      os::ReadAt(opened.file, 0, data, sizeof data);
  EXPECT_TRUE(got == 300u && std::string(data, 300) == content)
      << "a segment reads whole";
  // Reading at exactly the end (300) and well past it (1000) both give an empty read, not a
  // failure.
  EXPECT_TRUE(os::ReadAt(opened.file, 300, data, sizeof data) == 0u &&
              os::ReadAt(opened.file, 1000, data, sizeof data) == 0u)
      << "reads at and past its end give 0 bytes";
}

// A file without read rights can only be made from outside: Wine keeps no
// rights of its own, and maps those of the Unix file.
TEST(PlatformWin32UnreadableTest, FileWithoutReadRights) {
  // unreadable_path is set only by wmain, from "--unreadable PATH".
  if (unreadable_path.empty())
    GTEST_SKIP() << "no file without read rights given (--unreadable PATH)";
  // Whether a file this short would be the end is the series rule's to
  // say (series_rule_test.cc).
  const os::FileForReading opened = os::OpenForReading(unreadable_path);
  // The size and plain-file flag are known even though the file cannot be opened. The series rule
  // then reports kUnreadable rather than ending the series.
  EXPECT_TRUE(!opened.file.valid() && opened.plain_file && opened.size == 300 &&
              !opened.held_for_writing)
      << Described(opened);
  EXPECT_EQ(StateOf(unreadable_path), SegmentState::kUnreadable);
}

// The offset is 5 * 2^30 + 3 = 5368709123, whose high 32 bits are 1 and low 32 bits are
// 1073741827. Code that dropped the high half would write at byte 1073741827 instead.
TEST_F(PlatformWin32Test, ReadAndWriteAt) {
  const std::string& folder = folder_;
  const std::string path = JoinPath(folder, "偏移.part");
  os::File file;
  ASSERT_TRUE(CreateMarkedStaging(path, file, nullptr) == os::NameResult::kDone)
      << "a staging file for offsets is created";
  // Past 4 GiB, so the high half of the offset counts.
  const uint64_t past_4_gib = (uint64_t{5} << 30) + 3;
  EXPECT_TRUE(os::WriteAt(file, 0, "head", 4) &&
              os::WriteAt(file, past_4_gib, "tail", 4))
      << "writes at 0 and past 4 GiB";
  // Asking for 8 bytes where only 4 follow the offset checks that the read stops at the end and
  // returns 4.
  char data[8] = {};
  EXPECT_TRUE(os::ReadAt(file, past_4_gib, data, sizeof data) == 4u &&
              std::string(data, 4) == "tail" &&
              os::ReadAt(file, 0, data, 4) == 4u &&
              std::string(data, 4) == "head")
      << "both read back at their offsets";
  // 5368709123 + 4 = 5368709127 bytes.
  EXPECT_TRUE(SizeOf(file) == past_4_gib + 4)
      << "the file ends after the write past 4 GiB"
      << ": " << std::to_string(SizeOf(file));

  // Opened for writing only, so ReadAt must fail. The failure shows as an empty optional, unlike
  // the 0 bytes read at an end.
  const os::File write_only =
      OpenRaw(JoinPath(folder, "只写.bin"), GENERIC_WRITE, 0, CREATE_ALWAYS);
  EXPECT_TRUE(!os::ReadAt(write_only, 0, data, sizeof data).has_value())
      << "a read that fails gives nothing";
}

// The name follows the hidden ".<output>-N.part" form used for the other staging files in these
// tests.
TEST_F(PlatformWin32Test, StagingLifeCycle) {
  const std::string& folder = folder_;
  const std::string path = JoinPath(folder, ".合成音频-1.part");
  os::File file;
  EXPECT_TRUE(CreateMarkedStaging(path, file, nullptr) ==
                  os::NameResult::kDone &&
              file.valid() && FileExists(path))
      << "a staging file is created";
  // A second creation at the same name fails as kNameTaken and leaves `second` unopened.
  os::File second;
  EXPECT_TRUE(CreateMarkedStaging(path, second, nullptr) ==
                  os::NameResult::kNameTaken &&
              !second.valid())
      << "its name is taken for the next one";
  // A missing folder is a different failure, kFailed, not a taken name.
  EXPECT_TRUE(CreateMarkedStaging(JoinPath(folder, "无此文件夹\\x.part"),
                                  second, nullptr) == os::NameResult::kFailed)
      << "no staging file in a missing folder";
  // Our own open handle is enough for the file to count as held for writing.
  EXPECT_TRUE(os::OpenForReading(path).held_for_writing)
      << "a staging file being written is held for writing";
  // A held staging file survives RemoveIfAbandoned. Dropping the only handle then removes it, so
  // the file goes when its handle closes.
  os::RemoveIfAbandoned(path);
  EXPECT_TRUE(FileExists(path)) << "a live staging file survives the clean-up";
  file = os::File();
  EXPECT_TRUE(!FileExists(path)) << "a dropped staging file is gone";

  // Written by plain file calls and held by nobody, so RemoveIfAbandoned takes it.
  const std::string left_behind = JoinPath(folder, ".合成音频-2.part");
  WriteFileBytes(left_behind, "old");
  os::RemoveIfAbandoned(left_behind);
  EXPECT_TRUE(!FileExists(left_behind))
      << "a staging file nobody holds is removed";

  // On Windows the nameless-file path reports failure both ways: creating one gives no file, and
  // naming one gives kFailed.
  EXPECT_TRUE(!os::CreateNameless(folder).valid() &&
              os::NameNameless(os::File(), path) == os::NameResult::kFailed)
      << "there are no nameless files";
  // Starting at 1 proves that CopyInKernel sets `copied` to 0 itself when it declines.
  uint64_t copied = 1;
  EXPECT_TRUE(os::CopyInKernel(os::File(), 0, os::File(), 0, 10, copied) ==
                  os::KernelCopy::kUnsupported &&
              copied == 0)
      << "copies are left to the caller";
}

// This test program's path, to start it again in one of its other roles.
std::string ThisProgram() {
  // GetModuleFileNameW returns the count of characters it wrote, so the view covers just the path.
  // A failure returns 0 and gives an empty string.
  wchar_t path[MAX_PATH];
  return Narrow(
      std::wstring_view(path, GetModuleFileNameW(nullptr, path, MAX_PATH)));
}

// A job killed mid-way: the child holds a staging file until it is ended
// with TerminateProcess, as Task Manager does.
TEST_F(PlatformWin32Test, KilledJob) {
  // The child reruns this program as HoldStaging. Errors are merged into the piped output, so a
  // failed start in the child reaches ReadLine.
  const std::string& folder = folder_;
  const std::string path = JoinPath(folder, ".合成音频-3.part");
  ChildProcess child;
  ChildOptions options;
  options.out = ChildStream::Pipe();
  options.err = ChildStream::SameAsOutput();
  std::string err;
  const bool started = child.Start({ThisProgram(), "--hold-staging", path},
                                   std::move(options), &err);
  const std::string said = started ? child.ReadLine().value_or("") : err;
  // Anything but "ready", including a failed Start whose error is in `said`, ends the test here,
  // so no check runs against a child that holds nothing.
  if (!said.starts_with("ready")) {
    ADD_FAILURE() << "a child job holds a staging file: " << said;
    return;
  }
  EXPECT_TRUE(FileExists(path)) << "its staging file is there";
  // Run from this process while the child holds the file, so the clean-up must see it as live.
  os::RemoveIfAbandoned(path);
  EXPECT_TRUE(FileExists(path)) << "another job's clean-up leaves it alone";
  EXPECT_TRUE(os::OpenForReading(path).held_for_writing)
      << "and finds it held for writing";
  // No code of the child runs after the kill. The check right after expects the file gone, because
  // its handle closed with the process.
  child.Kill();
  EXPECT_TRUE(!FileExists(path)) << "killed, the job leaves nothing behind";
}

// Each round reuses staging_path. It is free again because every round ends with the staging file
// renamed away or removed.
TEST_F(PlatformWin32Test, Commit) {
  const std::string& folder = folder_;
  const std::string output = JoinPath(folder, "合成音频.mp3");
  const std::string staging_path = JoinPath(folder, ".合成音频-4.part");
  const std::string new_content = "new content";
  const auto staged = [&](os::File& file) {
    return CreateMarkedStaging(staging_path, file, nullptr) ==
               os::NameResult::kDone &&
           os::WriteAt(file, 0, new_content.data(), new_content.size());
  };

  WriteFileBytes(output, "old");
  os::File file;
  ASSERT_TRUE(staged(file)) << "a staging file is written";
  // On success the staging file is closed and renamed over the existing output in one call.
  EXPECT_TRUE(os::CommitStaging(file, staging_path, output) ==
                  os::CommitResult::kDone &&
              !file.valid())
      << "a commit over an existing file succeeds and closes";
  EXPECT_TRUE(ReadFileOrEmpty(output) == new_content &&
              !FileExists(staging_path))
      << "the output holds the new bytes, the staging name is gone";

  // A player with the old output open, sharing no deletion: the rename is
  // refused, and the old output stays whole.
  WriteFileBytes(output, "old");
  // The output is reset to "old" so the failed commit below can be seen to leave it untouched.
  ASSERT_TRUE(staged(file)) << "another staging file is written";
  {
    const os::File player =
        OpenRaw(output, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    // Even when refused, the commit closes the staging handle. The staging file itself keeps its
    // new bytes under its own name.
    EXPECT_TRUE(os::CommitStaging(file, staging_path, output) ==
                    os::CommitResult::kFinalPathInUse &&
                !file.valid())
        << "a commit over a file in use fails, says so and closes";
  }
  EXPECT_TRUE(ReadFileOrEmpty(output) == "old" &&
              ReadFileOrEmpty(staging_path) == new_content)
      << "the old output stays, the staging file is kept for removal";
  EXPECT_TRUE(os::RemoveFile(staging_path) && !FileExists(staging_path))
      << "which then removes it";

  // A missing file counts as writable too, so a first output can be created.
  EXPECT_TRUE(!os::ReadOnlyForUs(output) &&
              !os::ReadOnlyForUs(JoinPath(folder, "无此文件.mp3")))
      << "a plain file, and none, may be written";
  // Restored right after the check so that the later steps and the folder's removal meet a plain
  // file.
  SetFileAttributesW(Widen(output).c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(os::ReadOnlyForUs(output)) << "a read-only file may not";
  SetFileAttributesW(Widen(output).c_str(), FILE_ATTRIBUTE_NORMAL);

  const std::string a_folder = JoinPath(folder, "文件夹");
  CreateDirectoryW(Widen(a_folder).c_str(), nullptr);
  // Over a folder the commit fails as kFailed, not kFinalPathInUse. The staging file stays and is
  // removed inside the same check.
  ASSERT_TRUE(staged(file)) << "a third staging file is written";
  EXPECT_TRUE(os::CommitStaging(file, staging_path, a_folder) ==
                  os::CommitResult::kFailed &&
              FileExists(staging_path) && os::RemoveFile(staging_path))
      << "a commit over a folder fails";
}

TEST_F(PlatformWin32Test, Preallocation) {
  const std::string& folder = folder_;
  const std::string path = JoinPath(folder, ".合成音频-5.part");
  os::File file;
  ASSERT_EQ(CreateMarkedStaging(path, file, nullptr), os::NameResult::kDone);
  os::WriteAt(file, 0, "0123456789", 10);
  // 64 << 20 = 67108864 bytes (64 MiB) reserved from offset 10. The reported size must stay at the
  // 10 bytes written.
  os::Preallocate(file, 10, 64 << 20);
  EXPECT_TRUE(SizeOf(file) == 10) << "preallocation keeps the size"
                                  << ": " << std::to_string(SizeOf(file));
  // A range inside the data already written must neither shrink the file nor change what reads
  // back: 10 of 16 requested bytes.
  os::Preallocate(file, 0, 5);
  char data[16];
  EXPECT_TRUE(SizeOf(file) == 10 &&
              os::ReadAt(file, 0, data, sizeof data) == 10u)
      << "a smaller preallocation cuts nothing";
}

TEST_F(PlatformWin32Test, DirectoryListing) {
  const std::string& folder = folder_;
  const std::string listed = JoinPath(folder, "列表");
  CreateDirectoryW(Widen(listed).c_str(), nullptr);
  CreateDirectoryW(Widen(JoinPath(listed, "子")).c_str(), nullptr);
  WriteFileBytes(JoinPath(listed, "a.mp3"), "a");
  WriteFileBytes(JoinPath(listed, "合成音频1.mp3"), "b");
  // Sorted here, so the check does not rely on the listing's order. Byte order of UTF-8 puts
  // "a.mp3" (0x61) before "合" (E5 90 88) before "子" (E5 AD 90). The subfolder is listed, and "."
  // and ".." are not.
  std::vector<std::string> names = os::ListDirectory(listed);
  std::sort(names.begin(), names.end());
  const std::vector<std::string> expected = {"a.mp3", "合成音频1.mp3", "子"};
  std::string seen;
  for (const std::string& name : names) seen += name + " ";
  EXPECT_TRUE(names == expected) << "a folder lists its names"
                                 << ": " << seen;
  EXPECT_TRUE(os::ListDirectory(JoinPath(folder, "无此文件夹")).empty())
      << "a missing folder lists nothing";
}

TEST_F(PlatformWin32Test, DirectoryIdentity) {
  const std::string& folder = folder_;
  // Relative spellings are read from the current folder, which must be left
  // again before the test's folder can go.
  const std::filesystem::path current = std::filesystem::current_path();
  const std::string base = JoinPath(folder, "合成音频");
  CreateDirectoryW(Widen(base).c_str(), nullptr);
  // Both "子" folders are created so that every spelling below, absolute or relative, passes
  // through folders that exist.
  CreateDirectoryW(Widen(JoinPath(base, "子")).c_str(), nullptr);
  CreateDirectoryW(Widen(JoinPath(folder, "子")).c_str(), nullptr);
  const std::string file = JoinPath(folder, "文件.mp3");
  WriteFileBytes(file, "x");
  std::string slashes = base;
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  // Relative spellings resolve from the test's folder. The old current folder is restored at the
  // end; no ASSERT in between can skip that.
  ChangeCurrentDirectory(folder);
  const struct {
    const char* what;
    std::string a, b;
    bool same;
  } cases[] = {
      {"a folder is itself", base, base, true},
      {"with a trailing separator", base, base + "\\", true},
      {"through \".\"", base, base + "\\.", true},
      {"through a subfolder and \"..\"", base, base + "\\子\\..", true},
      {"with forward slashes", base, slashes, true},
      {"relative to the current folder", base, "合成音频", true},
      {"relative through \".\\\"", base, ".\\合成音频", true},
      {"relative through \"sub\\..\"", base, "子\\..\\合成音频", true},
      {"a drive root spelled as its run folder", "C:", "C:\\", true},
      {"a folder is not its subfolder", base, JoinPath(base, "子"), false},
      {"a file is no folder", file, file, false},
      {"a missing folder is none", base + "x", base + "x", false},
  };
  // A file and a missing folder give false even when compared with themselves: only existing
  // folders can match.
  for (const auto& test : cases)
    EXPECT_TRUE(os::SameDirectory(test.a, test.b) == test.same)
        << std::string("same folder: ") + test.what;
  std::filesystem::current_path(current);
}

// The command line that a started program gets: every argument arrives as
// it was given, through the quoting that the C runtime undoes.
TEST(ChildProcessWin32Test, ArgumentsArriveAsGiven) {
  // The cases cover an empty argument, embedded quotes, trailing backslashes (which sit before a
  // closing quote once quoted), a tab, and characters special to cmd.exe, all of which must arrive
  // unchanged.
  const std::vector<std::string> arguments = {
      "合成音频.mp3",  "two words",     "",     "\"quoted\"",
      "back\\slash\\", "tail\\\"quote", "a\tb", "C:\\a folder\\",
      "%PATH%",        "^&|<>"};
  // PrintArguments skips these first two, so only `arguments` come back.
  std::vector<std::string> argv = {ThisProgram(), "--print-arguments"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildProcess child;
  ChildOptions options;
  options.out = ChildStream::Pipe();
  std::string err;
  ASSERT_TRUE(child.Start(argv, std::move(options), &err)) << err;
  std::string expected;
  // Every argument is followed by "|", so the empty one shows as a lone "|", and a lost or split
  // argument shifts the rest.
  for (const std::string& argument : arguments) expected += argument + "|";
  EXPECT_EQ(child.ReadAll(), expected);
  // A bounded wait. An empty result, meaning the child has not ended, fails the test.
  const std::optional<ChildEnd> end = child.Wait(10000);
  ASSERT_TRUE(end);
  EXPECT_EQ(Describe(*end), "exit 0");
}

int PrintArguments(int argc, wchar_t** argv) {
  // Starting at 2 skips the program path and "--print-arguments". Narrow turns each one into
  // UTF-8, so the parent compares bytes.
  for (int i = 2; i < argc; ++i) std::printf("%s|", Narrow(argv[i]).c_str());
  return 0;
}

// Exit code 2 on failure means "ready" is never printed, which KilledJob reports as a failed
// child.
int HoldStaging(const std::string& path) {
  os::File file;
  if (CreateMarkedStaging(path, file, nullptr) != os::NameResult::kDone ||
      !os::WriteAt(file, 0, "partial", 7))
    return 2;
  std::printf("ready\n");
  std::fflush(stdout);
  // Waits until the parent kills the process. The return below is never reached while this wait
  // lasts.
  Sleep(INFINITE);
  return 0;
}

}  // namespace
}  // namespace segjoin

// The child roles are checked before InitGoogleTest, so GoogleTest never sees their arguments.
int wmain(int argc, wchar_t** argv) {
  using namespace segjoin;
  if (argc == 3 && std::wstring_view(argv[1]) == L"--hold-staging")
    return HoldStaging(Narrow(argv[2]));
  if (argc >= 2 && std::wstring_view(argv[1]) == L"--print-arguments")
    return PrintArguments(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already removed its own flags from argv, so "--unreadable PATH" is matched
  // as the only two arguments left, even when given among GoogleTest options.
  if (argc == 3 && std::wstring_view(argv[1]) == L"--unreadable")
    unreadable_path = Narrow(argv[2]);
  return RUN_ALL_TESTS();
}
