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

enum class OpenResult { kOpened, kAbsent, kUnreadable };

struct FileForReading {
  OpenResult result = OpenResult::kAbsent;
  File file;
  uint64_t size = 0;                        // taken once, at the open
  SeriesEnd absence = SeriesEnd::kMissing;  // why, when kAbsent
  std::string failure_reason;               // the system's, when kUnreadable
};

// Opens an existing regular file for reading so that nobody can start
// writing it while it is open (a share mode on Windows, a read lease on
// POSIX). kAbsent for a missing file, a directory or other non-regular file,
// one held open for writing by another program; kUnreadable for a regular
// file of at least `unreadable_from` bytes that exists but cannot be opened
// for reading (no rights, an I/O error).
FileForReading OpenForReading(const std::string& path,
                              uint64_t unreadable_from);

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

// Links a file from CreateNameless under `path`, which must not exist.
bool NameNameless(const File& file, const std::string& path);

enum class CreateResult { kCreated, kNameTaken, kFailed };

// Creates `path`, which must not exist yet, open for reading and writing and
// shared with nobody, and marks it as held by a live job (a lock on POSIX,
// delete-on-close on Windows) until it is closed.
CreateResult CreateStaging(const std::string& path, File& file);

// Moves the staging file `file`, known as `staging_path`, over
// `final_path`, and closes it. False, with the file closed and
// `staging_path` still there, if the move or close fails.
bool CommitStaging(File& file, const std::string& staging_path,
                   const std::string& final_path);

bool RemoveFile(const std::string& path);
// The same, safe to call from a signal handler on POSIX.
bool RemoveFileNow(const char* path);

// The names in `directory`, without "." and "..".
std::vector<std::string> ListDirectory(const std::string& directory);

// Removes the staging file at `path` unless a live job still holds it.
void RemoveIfAbandoned(const std::string& path);

// Whether `a` and `b` name the same existing directory.
bool SameDirectory(const std::string& a, const std::string& b);

unsigned long ProcessId();

// The system's words for the error of the last failed call on this thread
// (errno on POSIX, GetLastError() on Windows), as one line of UTF-8.
std::string LastErrorText();

}  // namespace os
}  // namespace segjoin

#endif  // SEGJOIN_MERGE_PLATFORM_H_
