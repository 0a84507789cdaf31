// Everything that differs between POSIX and Windows: the operating system's
// file calls and a few facts about the process. platform_posix.cc and
// platform_win32.cc implement it; CMake compiles one of them. What the engine
// builds from these calls (staging, reading segments) is portable code.
#ifndef SEGJOIN_MERGE_PLATFORM_H_
#define SEGJOIN_MERGE_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merge/file_system.h"

namespace segjoin {

// Separator between the run directory and a file name.
extern const char kPathSeparator;

// The directory holding the running executable, without a trailing
// separator ("" for a program in "/", "C:" for one in a drive root);
// nothing if it cannot be found out.
std::optional<std::string> RunDirectory();

// Makes `directory` the process's current directory.
bool ChangeCurrentDirectory(const std::string& directory);

namespace os {

// Closes a file descriptor or handle; false if the close reports an error
// (quota, NFS).
bool CloseNative(intptr_t native);

// A file descriptor or handle, closed when dropped.
class File {
 public:
  using Native = intptr_t;
  static constexpr Native kInvalid = -1;  // also INVALID_HANDLE_VALUE

  File() = default;
  explicit File(Native native) : native_(native) {}
  File(File&& other) noexcept : native_(other.Release()) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Close();
      native_ = other.Release();
    }
    return *this;
  }
  ~File() { Close(); }

  bool valid() const { return native_ != kInvalid; }
  Native native() const { return native_; }
  Native Release() {
    const Native native = native_;
    native_ = kInvalid;
    return native;
  }
  // Closes now, reporting errors that only show at close.
  bool Close() { return !valid() || CloseNative(Release()); }

 private:
  Native native_ = kInvalid;
};

// What the system says about a file opened for reading; the series rule
// (merge/series_rule.h) decides what it means.
struct FileForReading {
  // Open for reading when the name is a plain file that could be opened and
  // nobody writes.
  File file;
  // Something is there under the name, of any kind.
  bool exists = false;
  // A file of data on a disk, opened or not: false for a missing name, a
  // directory, a device or a pipe.
  bool plain_file = false;
  uint64_t size = 0;  // taken once, at the open
  // Another program holds it open for writing.
  bool held_for_writing = false;
  // Who may read and write the file, in the POSIX bits (kAllPermissions
  // where the system keeps none).
  uint32_t permissions = kAllPermissions;
  // A symbolic link that is not followed: in a folder anyone may write to,
  // it belongs to another user (see OpenForReading).
  bool refused_link = false;
  // The system's words for why a plain file could not be opened.
  std::string failure_reason;
};

// Opens an existing plain file for reading so that nobody can start writing
// it while it is open (a share mode on Windows, a read lease on POSIX). A
// file that cannot be opened (no rights, an I/O error) is still reported
// with its size, from the directory. A symbolic link that the kernel's
// protected-symlinks rule would refuse to follow in a shared folder is no
// plain file, whether or not this kernel applies the rule.
FileForReading OpenForReading(const std::string& path);

// Reads up to `size` bytes at `offset`: the count (0 at the end) or nothing
// on error.
std::optional<size_t> ReadAt(const File& file, uint64_t offset, char* data,
                             size_t size);

// Writes all of `data` at `offset`.
bool WriteAt(const File& file, uint64_t offset, const char* data, size_t size);

enum class KernelCopy { kDone, kUnsupported, kReadFailed, kWriteFailed };

// Copies `size` bytes from `from` at `from_offset` to `to` at `to_offset`
// without passing them through the process, sharing blocks where the file
// system can. `copied` counts what arrived (fewer if the source ended early).
// kUnsupported, with `copied` possibly non-zero, when the system will not do
// it for these files: the caller copies the rest itself.
KernelCopy CopyInKernel(const File& from, uint64_t from_offset, const File& to,
                        uint64_t to_offset, uint64_t size, uint64_t& copied);

// Reserves disk space for `size` bytes from `offset`, where the system can;
// a hint, so failure is not reported.
void Preallocate(const File& file, uint64_t offset, uint64_t size);

// A new file without a name in `directory`, open for reading and writing,
// that can be given a name later (NameNameless); invalid where the system
// or file system has none.
File CreateNameless(const std::string& directory);

// What became of a call that puts a file under a name that must be free.
enum class NameResult { kDone, kNameTaken, kFailed };

// Links a file from CreateNameless under `path`, which must be free.
NameResult NameNameless(const File& file, const std::string& path);

// Creates `path`, which must not exist yet, open for reading and writing and
// shared with nobody, readable by its owner alone until LimitPermissions().
// Never waits.
NameResult CreateNew(const std::string& path, File& file);

// Whether a file that CreateNew() made is safe from other programs' removal
// for as long as it stays open (Windows: it is shared with nobody), so that
// it may be created under its final name and marked after.
extern const bool kNewFileHeldAgainstRemoval;

enum class MarkResult { kMarked, kHeldElsewhere, kFailed };

// Marks `file` as held by a live job until it is closed (a lock on POSIX,
// delete-on-close on Windows). kHeldElsewhere: someone else holds it. Never
// waits.
MarkResult MarkAsLive(const File& file);

// Moves `from` to `to` unless `to` exists (kNameTaken then).
NameResult MoveWithoutReplacing(const std::string& from, const std::string& to);

// Gives `file` the rights in `permissions` (POSIX bits), no more than the
// process's umask allows; nothing where the system keeps no such bits.
void LimitPermissions(const File& file, uint32_t permissions);

// Whether `directory` lies where users pull the medium out soon after a job
// ends: a removable device, or a file system that memory cards use (exFAT,
// FAT, NTFS through FUSE).
bool OnRemovableMedia(const std::string& directory);

// Writes the file's data through to the device.
bool FlushData(const File& file);

// Writes the directory's entries through to the device, so that the rename
// of `renamed_file` into it stays after a power loss (true where the system
// does it by itself). A folder one may write but not list cannot be opened
// for that: the renamed file is then flushed whole, metadata too, which
// carries its rename on journaling file systems.
bool FlushDirectory(const std::string& directory,
                    const std::string& renamed_file);

// Whether an existing file at `path` is one this process may not write:
// without write rights for us (POSIX, where root may write anything), or
// read-only (Windows). False where nothing is there.
bool ReadOnlyForUs(const std::string& path);

enum class CommitResult {
  kDone,
  // Another program holds the file at the final path open and will not let
  // it be replaced (Windows: a player that shares no delete access).
  kFinalPathInUse,
  kFailed,
};

// Moves the staging file `file`, known as `staging_path`, over
// `final_path`, and closes it. Unless kDone, the file is closed and
// `staging_path` is still there.
CommitResult CommitStaging(File& file, const std::string& staging_path,
                           const std::string& final_path);

// Ends the process at once with `exit_code`, though never in the middle of
// a commit; every open staging file goes with it where the system removes
// such files with their handles (Windows).
[[noreturn]] void EndProcessNow(unsigned exit_code);

bool RemoveFile(const std::string& path);
// The same, safe to call from a signal handler on POSIX.
bool RemoveFileNow(const char* path);

// The names in `directory` that start with `name_prefix`, without "." and
// "..". Only those are kept: a card may hold a hundred thousand files.
std::vector<std::string> ListDirectory(const std::string& directory,
                                       std::string_view name_prefix = {});

// Removes the staging file at `path` unless a live job still holds it, or
// it changed in the last `quiet_seconds` seconds.
void RemoveIfAbandoned(const std::string& path, int quiet_seconds = 0);

// Whether `a` and `b` name the same existing directory.
bool SameDirectory(const std::string& a, const std::string& b);

unsigned long ProcessId();

// The system's words for the error of the last failed call on this thread
// (errno on POSIX, GetLastError() on Windows), as one line of UTF-8.
std::string LastErrorText();

}  // namespace os
}  // namespace segjoin

#endif  // SEGJOIN_MERGE_PLATFORM_H_
