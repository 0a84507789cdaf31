// The engine's only door to the disk. DiskFileSystem (disk_file_system.h) is
// the disk as it is; tests may substitute their own.
#ifndef SEGJOIN_MERGE_FILE_SYSTEM_H_
#define SEGJOIN_MERGE_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace segjoin {

using Bytes = std::vector<char>;

// Read and write rights for the owner, the group and everyone else, in the
// POSIX bits: a file anyone may read and write.
inline constexpr uint32_t kAllPermissions = 0666;

// One segment, open for reading. While it is open nobody can start writing
// it, and it was opened only if nobody was writing it then.
class SegmentFile {
 public:
  virtual ~SegmentFile() = default;

  // The size taken when the file was opened; reads never go past it.
  virtual uint64_t size() const = 0;

  // Who may read and write it (POSIX bits).
  virtual uint32_t permissions() const { return kAllPermissions; }

  // Reads up to `size` bytes at `offset`. The count read (fewer at the end,
  // 0 past it, also when the file shrank), or nothing after a read error.
  virtual std::optional<size_t> ReadAt(uint64_t offset, char* data,
                                       size_t size) = 0;

  // The system's words for why the last read failed ("Input/output error"),
  // or "" when it does not say.
  virtual std::string FailureReason() const { return ""; }
};

// What the file at a segment's name means for the series; merge/series_rule.h
// decides it.
enum class SegmentState {
  kPresent,
  // The series ends here: nothing there, or a file that does not count as
  // a segment (SeriesEnd says which).
  kEndsSeries,
  // There, and large enough, but it cannot be read (no read rights).
  kUnreadable,
};

// Why the series ends at a segment number, for a front end that explains it.
enum class SeriesEnd {
  kMissing,       // no file of that name
  kNotAFile,      // a folder, a device, a pipe
  kBeingWritten,  // another program still holds it open for writing
  kShort,         // under kMinimumSegmentSize bytes, empty too
  kTooLarge,      // 2 GiB or larger
  // A symbolic link that another user put in a folder anyone may write to:
  // not followed, since it could point at files that are none of ours.
  kRefusedLink,
};

struct OpenedSegment {
  SegmentState state = SegmentState::kEndsSeries;
  std::unique_ptr<SegmentFile> file;    // set when present
  SeriesEnd end = SeriesEnd::kMissing;  // when absent
  std::string failure_reason;           // when unreadable: the system's words
};

// What a commit puts in place: the output, which the user keeps and may
// delete the segments for, or a chunk file, which the job stages through
// (the output is built from the job's own data, never from chunk files).
enum class CommitOf { kOutput, kChunk };

// When a commit writes the data through to the device before the file
// takes its name, and the folder's entry after, so that a card pulled or a
// computer that loses power right after the job keeps either the earlier
// file or the new one, whole.
enum class Sync {
  // The output on every disk, chunk files on cards and other removable
  // media: on a fixed disk, writing each chunk through made a staged job
  // take 1.4 to 1.5 times as long, for files the output does not need.
  kAlways,
  kNever,  // the system writes it out in its own time, as cp leaves it
};

// Outcome of copying data onto the end of a staging file.
enum class CopyStatus { kOk, kReadFailed, kWriteFailed };

// A file that is written under a hidden name (or none) in its directory and
// appears under its real name only when committed, so a reader never sees it
// half written and a job that fails leaves the previous file of that name
// alone. Dropping an uncommitted staging file removes it.
class StagingFile {
 public:
  virtual ~StagingFile() = default;

  // Bytes appended so far.
  virtual uint64_t size() const = 0;

  // Appends bytes at the end; false once any write has failed.
  virtual bool Append(const char* data, size_t size) = 0;

  // Appends `size` bytes of `source` from `offset`, in the kernel where the
  // system can. A source that ends early gives what it has: `copied` tells.
  virtual CopyStatus AppendFrom(SegmentFile& source, uint64_t offset,
                                uint64_t size, uint64_t& copied) = 0;

  // Writes out what Append() has gathered; false once any write has failed.
  virtual bool Flush() = 0;

  // Appends `size` bytes of `other` from `offset`, from its open data rather
  // than by name, so nobody can swap it in between. The range must have been
  // flushed; `other` may meanwhile go on growing past it on another thread.
  virtual bool AppendPartOf(StagingFile& other, uint64_t offset,
                            uint64_t size) = 0;

  // Overwrites bytes already appended, from `offset`; false if the range
  // goes past the end or the write fails.
  virtual bool WriteAt(uint64_t offset, const char* data, size_t size) = 0;

  // Keeps the file, once committed, from granting more than `permissions`
  // (POSIX bits) allows: data from a private segment stays private.
  virtual void LimitPermissions(uint32_t permissions) = 0;

  // Moves the data under `path`, replacing what was there. False if the data
  // cannot be completed or the move fails; the staging data is then removed.
  virtual bool CommitAs(const std::string& path, CommitOf what) = 0;

  // The system's words for the first failure of this file ("No space left
  // on device"), or "" when it does not say.
  virtual std::string FailureReason() const { return ""; }
};

// A plain file found in a folder.
struct FolderEntry {
  std::string name;
  uint64_t size = 0;
  // When its data last changed, in the system's own units: only ever
  // compared with another entry's.
  int64_t modified = 0;
};

// Which plain files a folder listing keeps: those whose names start with
// `name_prefix` and end in `ending`, the letters of the ending in any case.
// Other names are not looked at further: a card may hold a hundred
// thousand files.
struct FolderFilter {
  std::string_view name_prefix;
  std::string_view ending;
  // Sizes and times too; without, both stay 0 and nothing is looked at
  // beyond the names and kinds.
  bool details = true;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens the segment at `path` for reading.
  virtual OpenedSegment OpenSegment(const std::string& path) = 0;

  // Starts a new, empty staging file in `directory`; null if it cannot be
  // created there, with the reason in `err` (left alone when the system
  // gives none).
  virtual std::unique_ptr<StagingFile> CreateStagingFile(
      const std::string& directory, std::string* err) = 0;

  // Removes staging files in `directory` that jobs killed earlier left
  // behind; those of live jobs stay.
  virtual void RemoveAbandonedStagingFiles(const std::string& directory) = 0;

  // Whether `a` and `b` name the same existing directory, however spelled.
  virtual bool SameDirectory(const std::string& a, const std::string& b) = 0;

  // The plain files in `directory` that `filter` keeps, in no order; nothing,
  // with the system's words in `err`, if the folder cannot be listed.
  virtual std::optional<std::vector<FolderEntry>> ListFolder(
      const std::string& directory, const FolderFilter& filter,
      std::string* err) {
    (void)directory;
    (void)filter;
    if (err) *err = "folders cannot be listed here";
    return std::nullopt;
  }

  // Whether `path` is a folder; if not, `err` says why ("no such folder",
  // "not a folder", or the system's words when it cannot be reached).
  virtual bool IsFolder(const std::string& path, std::string* err) {
    (void)path;
    (void)err;
    return true;
  }

  // Chooses when commits write their data through to the device first. File
  // systems without a device ignore it.
  virtual void SetSync(Sync) {}
};

}  // namespace segjoin

#endif  // SEGJOIN_MERGE_FILE_SYSTEM_H_
