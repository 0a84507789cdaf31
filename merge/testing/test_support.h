// Shared fixtures for the engine and command-line tests; the file helpers
// of every test program are in test_files.h.
#ifndef SEGJOIN_MERGE_TESTING_TEST_SUPPORT_H_
#define SEGJOIN_MERGE_TESTING_TEST_SUPPORT_H_

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "merge/disk_file_system.h"
#include "merge/file_system.h"
#include "merge/merge_job.h"
#include "merge/platform.h"
#include "merge/testing/test_files.h"

namespace segjoin {

// Opens the existing file at `path` for writing, sharing it with readers,
// as a recorder holds the segment it records; closed when dropped.
os::File OpenAsRecorder(const std::string& path);

// Opens the existing file at `path` for reading as a player holds what it
// plays: on Windows sharing nothing but reading, so that nobody may delete or
// replace it. Closed when dropped.
os::File OpenAsPlayer(const std::string& path);

// Makes the file at `path` one that this process may not write: no write
// rights on POSIX (see AsOrdinaryUser for root), read-only on Windows.
void MakeReadOnly(const std::string& path);

// Whether the test runs as root (POSIX); false on Windows.
bool RunningAsRoot();

// Runs the rest of a scope as a user who is not root, where the test runs as
// root on POSIX (root may write any file): the effective user becomes nobody,
// and `folder` with everything in it becomes theirs. Nothing elsewhere.
class AsOrdinaryUser {
 public:
  explicit AsOrdinaryUser(const std::string& folder);
  ~AsOrdinaryUser();
  AsOrdinaryUser(const AsOrdinaryUser&) = delete;
  AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;

  // False if the switch failed.
  bool ok() const { return ok_; }

 private:
  bool switched_ = false;
  bool ok_ = true;
};

// Puts at `path` a symbolic link to `target` that another user owns, in a
// folder that becomes one anyone may write to and only owners delete from
// (like /tmp). False where that cannot be done (not root, Windows).
bool PlaceOtherUsersLink(const std::string& folder, const std::string& target,
                         const std::string& path);

// Whether InChildProcess can run anything: POSIX forks, Windows cannot.
extern const bool kCanFork;
// Runs `body` in a forked child process and returns its exit code; -1 if
// it did not exit normally, or where there is no fork.
int InChildProcess(const std::function<int()>& body);

// A folder of its own on a small file system (4 MiB), for tests of a full
// disk; removed when dropped. path() is empty where there is none: on POSIX
// mounting one takes root, and on Windows the test session mounts one as
// root and names it in SEGJOIN_SMALL_DISK.
class SmallDiskFolder {
 public:
  SmallDiskFolder();
  ~SmallDiskFolder();
  SmallDiskFolder(const SmallDiskFolder&) = delete;
  SmallDiskFolder& operator=(const SmallDiskFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::optional<ScopedTempDir> folder_;
  std::string path_;
  bool mounted_ = false;
};

void WriteFileOrDie(const std::string& path, const std::string& content);
// A Layer III frame with the header `header_bits` and a body that depends
// on `seed` and holds no 0xFF, so that nothing in it looks like a header.
std::string MpegFrame(uint32_t header_bits, int seed);
// The whole segment at `path` as `file_system` reads it: "" if it counts as
// absent, "read failed" if a read fails.
std::string ReadSegment(FileSystem& file_system, const std::string& path);

// The disk as it is, except that no folder can be listed, as a folder that
// a user may enter but not read ("Permission denied").
class UnlistableFileSystem : public DiskFileSystem {
 public:
  std::optional<std::vector<FolderEntry>> ListFolder(
      const std::string& directory, const FolderFilter& filter,
      std::string* err) override;
};

// Writes `content` at `path`, changed ten minutes ago as far as the disk
// says: a segment recorded a while before a join, clear of the coarse ticks
// of a disk's clock.
void WriteRecordedEarlier(const std::string& path, const std::string& content);

// The window's fields as a test fills them: what was typed, handed to the
// job as it is made, and every status text the job sets.
class FakeFields : public StatusField {
 public:
  FakeFields(std::string prefix, std::string start)
      : typed{std::move(prefix), std::move(start)} {}

  void SetStatusText(const std::string& text) override {
    statuses.push_back(text);
    if (on_status) on_status(*this);
  }

  MergeInputs typed;
  std::vector<std::string> statuses;
  // Lets a test act while the job runs, as each text arrives.
  std::function<void(FakeFields&)> on_status;
};

}  // namespace segjoin

#endif  // SEGJOIN_MERGE_TESTING_TEST_SUPPORT_H_
