// Checks the Win32 file calls behind merge/platform.h one by one, in a
// folder of its own under the temporary folder. Runs under Wine
// (scripts/test-windows) or on Windows:
//   segjoin_platform_probe.exe
// Prints one line per check and ends with "N passed, M failed"; exits 1 if
// any check failed.
//   segjoin_platform_probe.exe --unreadable PATH
// also checks what a file of 300 bytes without read rights at PATH gives.
// With "--hold-staging PATH" it is the job that gets killed: it creates a
// staging file at PATH, prints "ready" and waits.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merge/naming.h"
#include "merge/platform.h"
#include "merge/win32_text.h"
#include "ui/win32/test_checks.h"

namespace segjoin {
namespace {

// A raw handle for the probe's own side of a check, closed when dropped.
os::File OpenRaw(const std::string& path, DWORD access, DWORD share,
                 DWORD disposition) {
  return os::File(reinterpret_cast<os::File::Native>(
      CreateFileW(Widen(path).c_str(), access, share, nullptr, disposition,
                  FILE_ATTRIBUTE_NORMAL, nullptr)));
}

HANDLE Raw(const os::File& file) {
  return reinterpret_cast<HANDLE>(file.native());
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  os::File file = OpenRaw(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
  return file.valid() && os::WriteAt(file, 0, bytes.data(), bytes.size()) &&
         file.Close();
}

// A file of `size` bytes that takes no room: Wine and NTFS leave the
// extension unwritten.
bool MakeFileOfSize(const std::string& path, uint64_t size) {
  os::File file = OpenRaw(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  return file.valid() &&
         SetFilePointerEx(Raw(file), end, nullptr, FILE_BEGIN) &&
         SetEndOfFile(Raw(file)) && file.Close();
}

// The whole file, or nothing if it cannot be opened.
std::optional<std::string> ReadFileBytes(const std::string& path) {
  os::File file = OpenRaw(path, GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  if (!file.valid()) return std::nullopt;
  std::string bytes;
  char block[4096];
  while (const std::optional<size_t> got =
             os::ReadAt(file, bytes.size(), block, sizeof block)) {
    if (*got == 0) return bytes;
    bytes.append(block, *got);
  }
  return std::nullopt;
}

bool Exists(const std::string& path) {
  return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

uint64_t SizeOf(const os::File& file) {
  LARGE_INTEGER size{};
  GetFileSizeEx(Raw(file), &size);
  return static_cast<uint64_t>(size.QuadPart);
}

void RemoveTree(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    for (const std::string& name : os::ListDirectory(path))
      RemoveTree(JoinPath(path, name));
    RemoveDirectoryW(Widen(path).c_str());
  } else {
    os::RemoveFile(path);
  }
}

const char* ResultName(os::OpenResult result) {
  switch (result) {
    case os::OpenResult::kOpened:
      return "opened";
    case os::OpenResult::kAbsent:
      return "absent";
    case os::OpenResult::kUnreadable:
      return "unreadable";
  }
  return "?";
}

// ---- Checks ----------------------------------------------------------------

// `unreadable`, if given, is a file of 300 bytes that this process may not
// read.
void OpenForReadingCases(const std::string& folder,
                         const std::string& unreadable) {
  const std::string segment = JoinPath(folder, "录音1.mp3");
  const std::string being_written = JoinPath(folder, "录音2.mp3");
  const std::string read_elsewhere = JoinPath(folder, "录音3.mp3");
  const std::string empty = JoinPath(folder, "录音5.mp3");
  const std::string a_folder = JoinPath(folder, "录音6.mp3");
  const std::string largest = JoinPath(folder, "录音7.mp3");
  const std::string too_large = JoinPath(folder, "录音8.mp3");
  const std::string content(300, 'a');
  for (const std::string& path : {segment, being_written, read_elsewhere})
    WriteFileBytes(path, content);
  WriteFileBytes(empty, "");
  CreateDirectoryW(Widen(a_folder).c_str(), nullptr);
  MakeFileOfSize(largest, (uint64_t{1} << 31) - 1);
  MakeFileOfSize(too_large, uint64_t{1} << 31);

  // Another program at work on two of them.
  const os::File writer =
      OpenRaw(being_written, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
              OPEN_EXISTING);
  const os::File reader =
      OpenRaw(read_elsewhere, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  Expect(writer.valid() && reader.valid(),
         "the other programs hold their files");

  const struct {
    const char* what;
    std::string path;
    uint64_t unreadable_from;
    os::OpenResult result;
    uint64_t size;
  } cases[] = {
      {"a segment opens with its size", segment, 200, os::OpenResult::kOpened,
       300},
      {"one another program reads opens", read_elsewhere, 200,
       os::OpenResult::kOpened, 300},
      {"one open for writing is absent", being_written, 200,
       os::OpenResult::kAbsent, 0},
      {"a missing file is absent", JoinPath(folder, "录音9.mp3"), 0,
       os::OpenResult::kAbsent, 0},
      {"an empty file is absent", empty, 0, os::OpenResult::kAbsent, 0},
      {"a folder is absent", a_folder, 0, os::OpenResult::kAbsent, 0},
      {"a device is absent", JoinPath(folder, "NUL"), 0,
       os::OpenResult::kAbsent, 0},
      {"2 GiB - 1 opens", largest, 0, os::OpenResult::kOpened,
       (uint64_t{1} << 31) - 1},
      {"2 GiB is absent", too_large, 0, os::OpenResult::kAbsent, 0},
      {"a name with a wildcard is absent", JoinPath(folder, "录音*.mp3"), 0,
       os::OpenResult::kAbsent, 0},
  };
  for (const auto& test : cases) {
    const os::FileForReading opened =
        os::OpenForReading(test.path, test.unreadable_from);
    Expect(opened.result == test.result && opened.size == test.size &&
               opened.file.valid() == (test.result == os::OpenResult::kOpened),
           test.what,
           std::string(ResultName(opened.result)) + ", " +
               std::to_string(opened.size) + " bytes");
  }

  // A file without read rights can only be made from outside: Wine keeps
  // no rights of its own, and maps those of the Unix file.
  if (unreadable.empty()) {
    std::printf("skip access denied: no file without read rights given\n");
  } else {
    const struct {
      const char* what;
      uint64_t unreadable_from;
      os::OpenResult result;
    } denied[] = {
        {"access denied on a file is unreadable", 200,
         os::OpenResult::kUnreadable},
        {"access denied on a file too short to count is absent", 301,
         os::OpenResult::kAbsent},
    };
    for (const auto& test : denied) {
      const os::FileForReading opened =
          os::OpenForReading(unreadable, test.unreadable_from);
      Expect(opened.result == test.result && !opened.file.valid(), test.what,
             ResultName(opened.result));
    }
  }

  const os::FileForReading opened = os::OpenForReading(segment, 200);
  Expect(!OpenRaw(segment, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  OPEN_EXISTING)
                 .valid() &&
             GetLastError() == ERROR_SHARING_VIOLATION,
         "nobody can start writing a segment while it is open");
  char data[400];
  const std::optional<size_t> got =
      os::ReadAt(opened.file, 0, data, sizeof data);
  Expect(got == 300u && std::string(data, 300) == content,
         "a segment reads whole");
  Expect(os::ReadAt(opened.file, 300, data, sizeof data) == 0u &&
             os::ReadAt(opened.file, 1000, data, sizeof data) == 0u,
         "reads at and past its end give 0 bytes");
}

void ReadAndWriteAt(const std::string& folder) {
  const std::string path = JoinPath(folder, "偏移.part");
  os::File file;
  if (!Expect(os::CreateStaging(path, file) == os::CreateResult::kCreated,
              "a staging file for offsets is created"))
    return;
  // Past 4 GiB, so the high half of the offset counts.
  const uint64_t past_4_gib = (uint64_t{5} << 30) + 3;
  Expect(os::WriteAt(file, 0, "head", 4) &&
             os::WriteAt(file, past_4_gib, "tail", 4),
         "writes at 0 and past 4 GiB");
  char data[8] = {};
  Expect(os::ReadAt(file, past_4_gib, data, sizeof data) == 4u &&
             std::string(data, 4) == "tail" &&
             os::ReadAt(file, 0, data, 4) == 4u &&
             std::string(data, 4) == "head",
         "both read back at their offsets");
  Expect(SizeOf(file) == past_4_gib + 4,
         "the file ends after the write past 4 GiB",
         std::to_string(SizeOf(file)));

  const os::File write_only =
      OpenRaw(JoinPath(folder, "只写.bin"), GENERIC_WRITE, 0, CREATE_ALWAYS);
  Expect(!os::ReadAt(write_only, 0, data, sizeof data).has_value(),
         "a read that fails gives nothing");
}

void StagingLifeCycle(const std::string& folder) {
  const std::string path = JoinPath(folder, ".合成音频-1.part");
  os::File file;
  Expect(os::CreateStaging(path, file) == os::CreateResult::kCreated &&
             file.valid() && Exists(path),
         "a staging file is created");
  os::File second;
  Expect(os::CreateStaging(path, second) == os::CreateResult::kNameTaken &&
             !second.valid(),
         "its name is taken for the next one");
  Expect(os::CreateStaging(JoinPath(folder, "无此文件夹\\x.part"), second) ==
             os::CreateResult::kFailed,
         "no staging file in a missing folder");
  Expect(os::OpenForReading(path, 0).result == os::OpenResult::kAbsent,
         "a staging file being written reads as absent");
  os::RemoveIfAbandoned(path);
  Expect(Exists(path), "a live staging file survives the clean-up");
  file = os::File();
  Expect(!Exists(path), "a dropped staging file is gone");

  const std::string left_behind = JoinPath(folder, ".合成音频-2.part");
  WriteFileBytes(left_behind, "old");
  os::RemoveIfAbandoned(left_behind);
  Expect(!Exists(left_behind), "a staging file nobody holds is removed");

  Expect(!os::CreateNameless(folder).valid() &&
             !os::NameNameless(os::File(), path),
         "there are no nameless files");
  uint64_t copied = 1;
  Expect(os::CopyInKernel(os::File(), 0, os::File(), 0, 10, copied) ==
                 os::KernelCopy::kUnsupported &&
             copied == 0,
         "copies are left to the caller");
}

// A job killed mid-way: the child holds a staging file until it is ended
// with TerminateProcess, as Task Manager does.
void KilledJob(const std::string& folder, const std::wstring& self) {
  const std::string path = JoinPath(folder, ".合成音频-3.part");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE pipe_read, pipe_write;
  if (!CreatePipe(&pipe_read, &pipe_write, &inherit, 0)) return;
  SetHandleInformation(pipe_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = pipe_write;
  startup.hStdError = pipe_write;
  std::wstring command_line =
      L"\"" + self + L"\" --hold-staging \"" + Widen(path) + L"\"";
  PROCESS_INFORMATION child{};
  const bool started =
      CreateProcessW(self.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                     0, nullptr, nullptr, &startup, &child);
  CloseHandle(pipe_write);
  char said[16] = {};
  DWORD got = 0;
  const bool ready =
      started && ReadFile(pipe_read, said, sizeof said - 1, &got, nullptr) &&
      std::string_view(said).starts_with("ready");
  CloseHandle(pipe_read);
  if (!Expect(ready, "a child job holds a staging file", said)) {
    if (started) {
      TerminateProcess(child.hProcess, 1);
      CloseHandle(child.hThread);
      CloseHandle(child.hProcess);
    }
    return;
  }
  Expect(Exists(path), "its staging file is there");
  os::RemoveIfAbandoned(path);
  Expect(Exists(path), "another job's clean-up leaves it alone");
  Expect(os::OpenForReading(path, 0).result == os::OpenResult::kAbsent,
         "and cannot read it");
  TerminateProcess(child.hProcess, 9);
  WaitForSingleObject(child.hProcess, 10000);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  Expect(!Exists(path), "killed, the job leaves nothing behind");
}

void Commit(const std::string& folder) {
  const std::string output = JoinPath(folder, "合成音频.mp3");
  const std::string staging_path = JoinPath(folder, ".合成音频-4.part");
  const std::string new_content = "new content";
  const auto staged = [&](os::File& file) {
    return os::CreateStaging(staging_path, file) ==
               os::CreateResult::kCreated &&
           os::WriteAt(file, 0, new_content.data(), new_content.size());
  };

  WriteFileBytes(output, "old");
  os::File file;
  if (!Expect(staged(file), "a staging file is written")) return;
  Expect(os::CommitStaging(file, staging_path, output) && !file.valid(),
         "a commit over an existing file succeeds and closes");
  Expect(ReadFileBytes(output) == new_content && !Exists(staging_path),
         "the output holds the new bytes, the staging name is gone");

  // A player with the old output open, sharing no deletion: the rename is
  // refused, and the old output stays whole.
  WriteFileBytes(output, "old");
  if (!Expect(staged(file), "another staging file is written")) return;
  {
    const os::File player =
        OpenRaw(output, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    Expect(!os::CommitStaging(file, staging_path, output) && !file.valid(),
           "a commit over a file in use fails and closes");
  }
  Expect(ReadFileBytes(output) == "old" &&
             ReadFileBytes(staging_path) == new_content,
         "the old output stays, the staging file is kept for removal");
  Expect(os::RemoveFile(staging_path) && !Exists(staging_path),
         "which then removes it");

  const std::string a_folder = JoinPath(folder, "文件夹");
  CreateDirectoryW(Widen(a_folder).c_str(), nullptr);
  if (!Expect(staged(file), "a third staging file is written")) return;
  Expect(!os::CommitStaging(file, staging_path, a_folder) &&
             Exists(staging_path) && os::RemoveFile(staging_path),
         "a commit over a folder fails");
}

void Preallocation(const std::string& folder) {
  const std::string path = JoinPath(folder, ".合成音频-5.part");
  os::File file;
  if (os::CreateStaging(path, file) != os::CreateResult::kCreated) return;
  os::WriteAt(file, 0, "0123456789", 10);
  os::Preallocate(file, 10, 64 << 20);
  Expect(SizeOf(file) == 10, "preallocation keeps the size",
         std::to_string(SizeOf(file)));
  os::Preallocate(file, 0, 5);
  char data[16];
  Expect(SizeOf(file) == 10 && os::ReadAt(file, 0, data, sizeof data) == 10u,
         "a smaller preallocation cuts nothing");
}

void DirectoryListing(const std::string& folder) {
  const std::string listed = JoinPath(folder, "列表");
  CreateDirectoryW(Widen(listed).c_str(), nullptr);
  CreateDirectoryW(Widen(JoinPath(listed, "子")).c_str(), nullptr);
  WriteFileBytes(JoinPath(listed, "a.mp3"), "a");
  WriteFileBytes(JoinPath(listed, "合成音频1.mp3"), "b");
  std::vector<std::string> names = os::ListDirectory(listed);
  std::sort(names.begin(), names.end());
  const std::vector<std::string> expected = {"a.mp3", "合成音频1.mp3", "子"};
  std::string seen;
  for (const std::string& name : names) seen += name + " ";
  Expect(names == expected, "a folder lists its names", seen);
  Expect(os::ListDirectory(JoinPath(folder, "无此文件夹")).empty(),
         "a missing folder lists nothing");
}

void DirectoryIdentity(const std::string& folder) {
  const std::string base = JoinPath(folder, "合成音频");
  CreateDirectoryW(Widen(base).c_str(), nullptr);
  CreateDirectoryW(Widen(JoinPath(base, "子")).c_str(), nullptr);
  CreateDirectoryW(Widen(JoinPath(folder, "子")).c_str(), nullptr);
  const std::string file = JoinPath(folder, "文件.mp3");
  WriteFileBytes(file, "x");
  std::string slashes = base;
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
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
  for (const auto& test : cases)
    Expect(os::SameDirectory(test.a, test.b) == test.same,
           std::string("same folder: ") + test.what);
}

int HoldStaging(const std::string& path) {
  os::File file;
  if (os::CreateStaging(path, file) != os::CreateResult::kCreated ||
      !os::WriteAt(file, 0, "partial", 7))
    return 2;
  std::printf("ready\n");
  std::fflush(stdout);
  Sleep(INFINITE);
  return 0;
}

}  // namespace
}  // namespace segjoin

int wmain(int argc, wchar_t** argv) {
  using namespace segjoin;
  if (argc == 3 && std::wstring_view(argv[1]) == L"--hold-staging")
    return HoldStaging(Narrow(argv[2]));
  const std::string unreadable =
      argc == 3 && std::wstring_view(argv[1]) == L"--unreadable"
          ? Narrow(argv[2])
          : "";

  wchar_t self[MAX_PATH];
  const DWORD self_length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  wchar_t temp[MAX_PATH];
  const DWORD temp_length = GetTempPathW(MAX_PATH, temp);
  // GetTempPathW ends the folder with a separator.
  const std::string folder = Narrow(std::wstring_view(temp, temp_length)) +
                             "segjoin-平台-" +
                             std::to_string(GetCurrentProcessId());
  if (!CreateDirectoryW(Widen(folder).c_str(), nullptr)) {
    std::printf("cannot create %s\n", folder.c_str());
    return 2;
  }
  const struct {
    const char* name;
    void (*run)(const std::string&);
  } groups[] = {
      {"reading and writing at offsets", ReadAndWriteAt},
      {"staging files", StagingLifeCycle},
      {"committing", Commit},
      {"preallocation", Preallocation},
      {"listing a folder", DirectoryListing},
      {"folders by identity", DirectoryIdentity},
  };
  std::printf("# opening segments\n");
  OpenForReadingCases(folder, unreadable);
  for (const auto& group : groups) {
    std::printf("# %s\n", group.name);
    group.run(folder);
  }
  std::printf("# a killed job\n");
  KilledJob(folder, std::wstring(self, self_length));

  ChangeCurrentDirectory(Narrow(std::wstring_view(temp, temp_length)));
  RemoveTree(folder);
  return ReportChecks();
}
