#include <windows.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "merge/platform.h"
#include "merge/win32_text.h"

namespace segjoin {

const char kPathSeparator = '\\';

std::optional<std::string> RunDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(),
                                            static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  const std::string path = Narrow(buffer);
  const size_t backslash = path.rfind('\\');
  if (backslash == std::string::npos) return std::nullopt;
  return path.substr(0, backslash);
}

namespace {

// "C:" alone names the current directory of drive C, not its root; the run
// directory of a program in a drive root is spelled so.
std::wstring DirectoryPath(const std::string& directory) {
  std::wstring path = Widen(directory);
  if (!path.empty() && path.back() == L':') path += L'\\';
  return path;
}

}  // namespace

bool ChangeCurrentDirectory(const std::string& directory) {
  return SetCurrentDirectoryW(DirectoryPath(directory).c_str()) != 0;
}

namespace os {
namespace {

// ReadFile and WriteFile take a DWORD count; stay well inside it.
constexpr size_t kLargestPiece = size_t{1} << 30;

HANDLE AsHandle(const File& file) {
  return reinterpret_cast<HANDLE>(file.native());
}

File FromHandle(HANDLE handle) {
  return File(reinterpret_cast<File::Native>(handle));
}

OVERLAPPED AtOffset(uint64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

uint64_t SizeOf(DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; }

bool SetDeleteOnClose(HANDLE file, bool delete_on_close) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = delete_on_close;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

// What the directory says about `path`, read from its entry rather than by
// opening the file, so that it works for a file we may not open.
std::optional<WIN32_FIND_DATAW> DirectoryEntry(const std::wstring& path) {
  // Wildcards would match other names; Windows file names hold none. The
  // long-path prefix \\?\ is no wildcard.
  const size_t name_start = path.starts_with(LR"(\\?\)") ? 4 : 0;
  if (path.find_first_of(L"*?", name_start) != std::wstring::npos)
    return std::nullopt;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileExW(path.c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  FindClose(search);
  return entry;
}

// Reparse points count as files: cloud placeholders (OneDrive) are plain
// recordings to the user.
bool IsPlainFile(DWORD attributes) {
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// What is known of a file that could not be opened, from the open's error
// and the directory.
void DescribeOpenFailure(const std::wstring& path, DWORD error,
                         FileForReading& opened) {
  switch (error) {
    // Someone writes it, or reads it and lets nobody else in.
    case ERROR_SHARING_VIOLATION:
      opened.exists = true;
      opened.held_for_writing = true;
      return;
    // No such file, or a name no file can have.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return;
    default:
      break;
  }
  // Access denied, or a card that fails to deliver the file. Directories
  // refuse an open without backup semantics with access denied too.
  const std::optional<WIN32_FIND_DATAW> entry = DirectoryEntry(path);
  if (!entry) return;
  opened.exists = true;
  if (!IsPlainFile(entry->dwFileAttributes)) return;
  opened.plain_file = true;
  opened.size = SizeOf(entry->nFileSizeHigh, entry->nFileSizeLow);
  SetLastError(error);
  opened.failure_reason = LastErrorText();
}

// A handle that names a directory for identity checks, without reading it.
HANDLE OpenForIdentity(const std::string& path) {
  return CreateFileW(DirectoryPath(path).c_str(), 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                     nullptr);
}

std::optional<BY_HANDLE_FILE_INFORMATION> DirectoryIdentity(
    const std::string& path) {
  File directory = FromHandle(OpenForIdentity(path));
  if (!directory.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(AsHandle(directory), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return std::nullopt;
  return info;
}

// Renames the open file, so that no other program can remove or replace it
// between our close and the rename.
bool RenameOpenFile(HANDLE file, const std::wstring& new_path) {
  const size_t name_bytes = new_path.size() * sizeof(wchar_t);
  const size_t total = sizeof(FILE_RENAME_INFO) + name_bytes;
  // Heap memory from new is aligned for the structure.
  std::unique_ptr<char[]> buffer(new char[total]());
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.get());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(rename->FileName, new_path.data(), name_bytes);
  return SetFileInformationByHandle(file, FileRenameInfo, rename,
                                    static_cast<DWORD>(total)) != 0;
}

}  // namespace

bool CloseNative(intptr_t native) {
  return CloseHandle(reinterpret_cast<HANDLE>(native)) != 0;
}

FileForReading OpenForReading(const std::string& path) {
  FileForReading opened;
  if (path.empty()) return opened;
  const std::wstring wide_path = Widen(path);
  // Sharing read access only: a file that someone still writes cannot be
  // opened, and nobody can start writing it while we read.
  File file = FromHandle(CreateFileW(wide_path.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) {
    DescribeOpenFailure(wide_path, GetLastError(), opened);
    return opened;
  }
  opened.exists = true;
  // Devices and pipes open too; only files on a disk are segments.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(AsHandle(file)) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(AsHandle(file), &info) ||
      !IsPlainFile(info.dwFileAttributes))
    return opened;
  opened.plain_file = true;
  opened.size = SizeOf(info.nFileSizeHigh, info.nFileSizeLow);
  opened.file = std::move(file);
  return opened;
}

std::optional<size_t> ReadAt(const File& file, uint64_t offset, char* data,
                             size_t size) {
  const DWORD piece =
      static_cast<DWORD>(size < kLargestPiece ? size : kLargestPiece);
  OVERLAPPED at = AtOffset(offset);
  DWORD got = 0;
  if (!ReadFile(AsHandle(file), data, piece, &got, &at)) {
    // A read from the end or past it on a synchronous handle.
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    return std::nullopt;
  }
  return got;
}

bool WriteAt(const File& file, uint64_t offset, const char* data, size_t size) {
  while (size > 0) {
    const DWORD piece =
        static_cast<DWORD>(size < kLargestPiece ? size : kLargestPiece);
    OVERLAPPED at = AtOffset(offset);
    DWORD written = 0;
    if (!WriteFile(AsHandle(file), data, piece, &written, &at) || written == 0)
      return false;
    data += written;
    size -= written;
    offset += written;
  }
  return true;
}

// Windows has no call that copies between two open files; the caller reads
// and writes instead.
KernelCopy CopyInKernel(const File&, uint64_t, const File&, uint64_t, uint64_t,
                        uint64_t& copied) {
  copied = 0;
  return KernelCopy::kUnsupported;
}

void Preallocate(const File& file, uint64_t offset, uint64_t size) {
  // Reserves clusters without moving the end of the file, so a job that
  // writes less than planned never leaves zeros at the end of its output.
  // An allocation below the current size would cut the file: skip it.
  LARGE_INTEGER current;
  if (size > UINT64_MAX - offset || !GetFileSizeEx(AsHandle(file), &current) ||
      offset + size <= static_cast<uint64_t>(current.QuadPart) ||
      offset + size > static_cast<uint64_t>(INT64_MAX))
    return;
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(offset + size);
  SetFileInformationByHandle(AsHandle(file), FileAllocationInfo, &allocation,
                             sizeof allocation);
}

// Windows has no files without a name.
File CreateNameless(const std::string&) { return File(); }

NameResult NameNameless(const File&, const std::string&) {
  return NameResult::kFailed;
}

// Shared with nobody while it is open: another job's clean-up cannot remove
// it, nor can any other program read it half written.
const bool kNewFileHeldAgainstRemoval = true;

NameResult CreateNew(const std::string& path, File& file) {
  file = FromHandle(
      CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.valid()) return NameResult::kDone;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
             ? NameResult::kNameTaken
             : NameResult::kFailed;
}

MarkResult MarkAsLive(const File& file) {
  // Marked for deletion until committed, so that a program closed or killed
  // mid-way leaves nothing behind. Where the mark cannot be set, the staging
  // layer still removes the file when it is dropped, and the next job's
  // clean-up after a kill: the file counts as marked all the same.
  SetDeleteOnClose(AsHandle(file), true);
  return MarkResult::kMarked;
}

NameResult MoveWithoutReplacing(const std::string& from,
                                const std::string& to) {
  if (MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), 0))
    return NameResult::kDone;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
             ? NameResult::kNameTaken
             : NameResult::kFailed;
}

// Commits take this lock, and a program ending on a console event waits for
// it, so that it never ends between the clearing of a commit's
// delete-on-close and its rename, which would leave the staging file.
SRWLOCK commit_lock = SRWLOCK_INIT;

namespace {

// Whether another program has the file at `path` open and lets nobody
// delete or replace it, as players do with what they play.
bool HeldOpenAgainstReplacing(const std::wstring& path) {
  File probe = FromHandle(
      CreateFileW(path.c_str(), DELETE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return !probe.valid() && GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace

CommitResult CommitStaging(File& file, const std::string& staging_path,
                           const std::string& final_path) {
  if (!file.valid()) return CommitResult::kFailed;
  AcquireSRWLockShared(&commit_lock);
  bool committed = false;
  // Unmarked before the rename: a file still marked would vanish at the
  // close under its new name. Renamed first and unmarked after, a kill in
  // between would take the new output, and the earlier one it replaced,
  // with it (4 kills in 30 under Wine). Unmarked first, the same kill leaves
  // a staging file that no live job holds, which the next job's clean-up
  // removes, and the earlier output stays.
  if (SetDeleteOnClose(AsHandle(file), false)) {
    const std::wstring final_wide = Widen(final_path);
    if (RenameOpenFile(AsHandle(file), final_wide)) {
      // Renamed, a failed close cannot undo it; it is reported all the same.
      committed = file.Close();
    } else {
      // Some file systems and network shares refuse a rename by handle.
      committed = file.Close() &&
                  MoveFileExW(Widen(staging_path).c_str(), final_wide.c_str(),
                              MOVEFILE_REPLACE_EXISTING) != 0;
    }
  }
  const DWORD error = GetLastError();
  file.Close();
  ReleaseSRWLockShared(&commit_lock);
  if (committed) return CommitResult::kDone;
  if ((error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) &&
      HeldOpenAgainstReplacing(Widen(final_path)))
    return CommitResult::kFinalPathInUse;
  SetLastError(error);
  return CommitResult::kFailed;
}

bool ReadOnlyForUs(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void EndProcessNow(unsigned exit_code) {
  AcquireSRWLockExclusive(&commit_lock);
  // Every handle closes with the process: staging files, marked
  // delete-on-close, go with theirs.
  TerminateProcess(GetCurrentProcess(), exit_code);
  ExitProcess(exit_code);  // only if the termination was refused
}

bool RemoveFile(const std::string& path) {
  return DeleteFileW(Widen(path).c_str()) != 0;
}

// Windows has no signal handlers to be safe in: a console control handler
// runs on a thread of its own.
bool RemoveFileNow(const char* path) { return RemoveFile(path); }

std::vector<std::string> ListDirectory(const std::string& directory,
                                       std::string_view name_prefix) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW entry;
  HANDLE search =
      FindFirstFileExW(Widen(directory + "\\*").c_str(), FindExInfoBasic,
                       &entry, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring_view name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    std::string narrow = Narrow(name);
    if (narrow.starts_with(name_prefix)) names.push_back(std::move(narrow));
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return names;
}

void RemoveIfAbandoned(const std::string& path, int) {
  // A live job holds its staging file shared with nobody, so the delete
  // fails with a sharing violation; a file marked delete-on-close refuses
  // it too. Only files whose job is gone are removed.
  DeleteFileW(Widen(path).c_str());
}

// Windows keeps no POSIX permission bits; the folder's access rules apply.
void LimitPermissions(const File&, uint32_t) {}

bool OnRemovableMedia(const std::string& directory) {
  wchar_t volume[MAX_PATH + 1];
  if (!GetVolumePathNameW(DirectoryPath(directory).c_str(), volume,
                          MAX_PATH + 1))
    return false;
  if (GetDriveTypeW(volume) == DRIVE_REMOVABLE) return true;
  // Card readers often present cards as fixed disks; the file system still
  // tells a card.
  wchar_t file_system[MAX_PATH + 1];
  if (!GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, nullptr,
                             file_system, MAX_PATH + 1))
    return false;
  const std::wstring_view type = file_system;
  return type == L"FAT" || type == L"FAT32" || type == L"exFAT";
}

bool FlushData(const File& file) {
  return FlushFileBuffers(AsHandle(file)) != 0;
}

// Windows writes a folder's entries out with the files' metadata.
bool FlushDirectory(const std::string&, const std::string&) { return true; }

bool SameDirectory(const std::string& a, const std::string& b) {
  const std::optional<BY_HANDLE_FILE_INFORMATION> first = DirectoryIdentity(a);
  const std::optional<BY_HANDLE_FILE_INFORMATION> second = DirectoryIdentity(b);
  return first && second &&
         first->dwVolumeSerialNumber == second->dwVolumeSerialNumber &&
         first->nFileIndexHigh == second->nFileIndexHigh &&
         first->nFileIndexLow == second->nFileIndexLow;
}

unsigned long ProcessId() { return GetCurrentProcessId(); }

std::string LastErrorText() {
  const DWORD error = GetLastError();
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text != nullptr ? text : L"", length);
  LocalFree(text);
  // The system's messages end in a full stop and a line break.
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' ||
          message.back() == L' ' || message.back() == L'.'))
    message.pop_back();
  if (message.empty()) return "error " + std::to_string(error);
  return Narrow(message);
}

}  // namespace os
}  // namespace segjoin
