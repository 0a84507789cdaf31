// The engine's files on the real disk: segments read in pieces under the
// sharing rule, and staging files that appear under their names only when
// committed. Built on the system calls of merge/platform.h.
#ifndef SEGJOIN_MERGE_DISK_FILE_SYSTEM_H_
#define SEGJOIN_MERGE_DISK_FILE_SYSTEM_H_

#include <memory>
#include <string>

#include "merge/file_system.h"

namespace segjoin {

// Which commits of a staging file write its data through to the device.
struct DeviceCommits {
  bool output = false;
  bool chunks = false;
};

class DiskFileSystem : public FileSystem {
 public:
  struct Options {
    // Stage in files without a name where the file system has them, so that
    // a killed program leaves nothing; off, every file system takes the
    // named path that exFAT and FAT cards always take.
    bool nameless_staging = true;
    // Let the kernel copy segment data; off, every byte goes through the
    // process as on systems without such a call.
    bool kernel_copy = true;
    // When commits write the data through to the device first.
    Sync sync = Sync::kAlways;
  };

  DiskFileSystem() = default;
  explicit DiskFileSystem(Options options) : options_(options) {}

  OpenedSegment OpenSegment(const std::string& path) override;
  std::unique_ptr<StagingFile> CreateStagingFile(const std::string& directory,
                                                 std::string* err) override;
  void RemoveAbandonedStagingFiles(const std::string& directory) override;
  bool SameDirectory(const std::string& a, const std::string& b) override;
  void SetSync(Sync sync) override;
  std::optional<std::vector<FolderEntry>> ListFolder(
      const std::string& directory, const FolderFilter& filter,
      std::string* err) override;
  bool IsFolder(const std::string& path, std::string* err) override;

 private:
  // Which commits of staging files in `directory` go to the device first.
  DeviceCommits CommitsToDevice(const std::string& directory) const;

  Options options_;
};

// The disk as it really is, with the default options.
FileSystem& RealFileSystem();

}  // namespace segjoin

#endif  // SEGJOIN_MERGE_DISK_FILE_SYSTEM_H_
