#include "merge/disk_file_system.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "merge/live_staging.h"
#include "merge/platform.h"
#include "merge/series_rule.h"
#include "merge/staging_name.h"
#include "merge/write_buffer.h"

namespace segjoin {
namespace {

// Data copied through the process moves in blocks of this size.
constexpr size_t kCopyBlockSize = 1 << 20;

class DiskSegmentFile : public SegmentFile {
 public:
  DiskSegmentFile(os::File file, uint64_t size, uint32_t permissions)
      : file_(std::move(file)), size_(size), permissions_(permissions) {}

  uint64_t size() const override { return size_; }
  uint32_t permissions() const override { return permissions_; }

  std::optional<size_t> ReadAt(uint64_t offset, char* data,
                               size_t size) override {
    if (offset >= size_) return 0;
    const std::optional<size_t> got = os::ReadAt(
        file_, offset, data,
        static_cast<size_t>(std::min<uint64_t>(size, size_ - offset)));
    if (!got) failure_reason_ = os::LastErrorText();
    return got;
  }

  std::string FailureReason() const override { return failure_reason_; }

  const os::File& file() const { return file_; }

 private:
  os::File file_;
  const uint64_t size_;
  const uint32_t permissions_;
  std::string failure_reason_;
};

// The bytes of a staging file: small appends gathered into large writes,
// copies from segments and from other staging files, in the kernel where the
// system can, and the reason of the first failure. Once a write is lost the
// file can never be completed, so every later call fails.
class StagingData {
 public:
  StagingData(os::File file, bool kernel_copy)
      : file_(std::move(file)),
        kernel_copy_(kernel_copy),
        buffer_([this](const char* data, size_t size) {
          if (!os::WriteAt(file_, written_, data, size)) {
            MarkFailed();
            return false;
          }
          written_ += size;
          return true;
        }) {}
  // The buffer writes through `this`.
  StagingData(const StagingData&) = delete;
  StagingData& operator=(const StagingData&) = delete;

  os::File& file() { return file_; }
  uint64_t size() const { return size_; }
  const std::string& failure_reason() const { return failure_reason_; }

  bool Append(const char* data, size_t size) {
    failed_ = failed_ || !buffer_.Append(data, size);
    if (!failed_) size_ += size;
    return !failed_;
  }

  bool Flush() {
    failed_ = failed_ || !buffer_.Flush();
    return !failed_;
  }

  CopyStatus AppendFrom(SegmentFile& source, uint64_t offset, uint64_t size,
                        uint64_t& copied) {
    copied = 0;
    if (!Flush()) return CopyStatus::kWriteFailed;
    if (auto* disk = dynamic_cast<DiskSegmentFile*>(&source);
        disk && kernel_copy_) {
      const uint64_t end = std::min(offset + size, disk->size());
      uint64_t done = 0;
      const os::KernelCopy result =
          os::CopyInKernel(disk->file(), offset, file_, written_,
                           end > offset ? end - offset : 0, done);
      Advance(done);
      copied = done;
      switch (result) {
        case os::KernelCopy::kDone:
          return CopyStatus::kOk;
        case os::KernelCopy::kReadFailed:
          NoteFailureReason();
          return CopyStatus::kReadFailed;
        case os::KernelCopy::kWriteFailed:
          MarkFailed();
          return CopyStatus::kWriteFailed;
        case os::KernelCopy::kUnsupported:
          break;  // the rest goes through the process
      }
    }
    return CopyThroughProcess(
        [&source](uint64_t at, char* data, size_t length) {
          return source.ReadAt(at, data, length);
        },
        offset + copied, size - copied, copied);
  }

  // Appends from another staging file's open data, `from`.
  bool AppendPartOf(const os::File& from, uint64_t offset, uint64_t size) {
    if (!Flush()) return false;
    uint64_t copied = 0;
    if (kernel_copy_) {
      os::Preallocate(file_, written_, size);
      const os::KernelCopy result =
          os::CopyInKernel(from, offset, file_, written_, size, copied);
      Advance(copied);
      if (result == os::KernelCopy::kDone && copied == size) return true;
      if (result != os::KernelCopy::kUnsupported) {
        MarkFailed();
        return false;
      }
    }
    uint64_t more = 0;
    const CopyStatus status = CopyThroughProcess(
        [&from](uint64_t at, char* data, size_t length) {
          return os::ReadAt(from, at, data, length);
        },
        offset + copied, size - copied, more);
    if (status != CopyStatus::kOk || copied + more != size) {
      MarkFailed();
      return false;
    }
    return true;
  }

  bool WriteAt(uint64_t offset, const char* data, size_t size) {
    if (offset > size_ || size > size_ - offset || !Flush()) return false;
    if (!os::WriteAt(file_, offset, data, size)) {
      MarkFailed();
      return false;
    }
    return true;
  }

  // Called right after the failed call, while the system still knows why.
  void MarkFailed() {
    NoteFailureReason();
    failed_ = true;
  }

  // A failure with its reason given, not fetched from the system.
  void Fail(std::string reason) {
    if (failure_reason_.empty()) failure_reason_ = std::move(reason);
    failed_ = true;
  }

 private:
  template <typename ReadFunction>
  CopyStatus CopyThroughProcess(ReadFunction read, uint64_t offset,
                                uint64_t size, uint64_t& copied) {
    if (!block_) block_.reset(new char[kCopyBlockSize]);
    while (size > 0) {
      const auto piece =
          static_cast<size_t>(std::min<uint64_t>(size, kCopyBlockSize));
      const std::optional<size_t> got = read(offset, block_.get(), piece);
      if (!got) {
        NoteFailureReason();
        return CopyStatus::kReadFailed;
      }
      if (*got == 0) break;  // the source ended early
      if (!Append(block_.get(), *got)) return CopyStatus::kWriteFailed;
      offset += *got;
      size -= *got;
      copied += *got;
    }
    return CopyStatus::kOk;
  }

  void Advance(uint64_t bytes) {
    written_ += bytes;
    size_ += bytes;
  }

  void NoteFailureReason() {
    if (failure_reason_.empty()) failure_reason_ = os::LastErrorText();
  }

  os::File file_;
  const bool kernel_copy_;
  uint64_t written_ = 0;  // bytes on disk
  uint64_t size_ = 0;     // bytes appended, the buffered ones included
  WriteBuffer buffer_;
  std::unique_ptr<char[]> block_;
  bool failed_ = false;
  std::string failure_reason_;
};

// A staging file on the disk: its data, and how it comes by its name.
class DiskStagingFile : public StagingFile {
 public:
  // `path` is empty for a file without a name yet. `to_device`: which
  // commits write the data through to the device first.
  DiskStagingFile(os::File file, std::string directory, std::string path,
                  bool kernel_copy, DeviceCommits to_device)
      : data_(std::move(file), kernel_copy),
        directory_(std::move(directory)),
        path_(std::move(path)),
        to_device_(to_device) {}

  ~DiskStagingFile() override {
    if (committed_) return;
    // Closed first: on Windows that alone deletes the file.
    data_.file().Close();
    if (!path_.empty()) os::RemoveFile(path_);
  }

  // Takes over the shutdown entry of a file created under a name.
  void Adopt(LiveStagingName& name) { live_name_.TakeOver(name); }

  uint64_t size() const override { return data_.size(); }

  bool Append(const char* data, size_t size) override {
    return data_.Append(data, size);
  }

  CopyStatus AppendFrom(SegmentFile& source, uint64_t offset, uint64_t size,
                        uint64_t& copied) override {
    return data_.AppendFrom(source, offset, size, copied);
  }

  bool AppendPartOf(StagingFile& other, uint64_t offset,
                    uint64_t size) override {
    // Only the other file's descriptor is used: its owner may be appending
    // to it on another thread.
    auto* disk = dynamic_cast<DiskStagingFile*>(&other);
    return disk && data_.AppendPartOf(disk->data_.file(), offset, size);
  }

  bool Flush() override { return data_.Flush(); }

  bool WriteAt(uint64_t offset, const char* data, size_t size) override {
    return data_.WriteAt(offset, data, size);
  }

  void LimitPermissions(uint32_t permissions) override {
    permissions_ &= permissions;
  }

  bool CommitAs(const std::string& path, CommitOf what) override {
    if (!Flush()) return false;
    const bool to_device =
        what == CommitOf::kOutput ? to_device_.output : to_device_.chunks;
    // Renaming over a file replaces it whatever its rights; a file the user
    // may not write is kept as the user meant it to be.
    if (os::ReadOnlyForUs(path)) {
      data_.Fail("the file there is read-only; it was left as it is");
      return false;
    }
    os::File& file = data_.file();
    os::LimitPermissions(file, permissions_);
    // The data is on the device before the name points at it, and the name
    // right after: a card pulled or a power cut once the job reports done
    // then leaves the new file whole, and one earlier the earlier file.
    if (to_device && !os::FlushData(file)) {
      data_.MarkFailed();
      return false;
    }
    if (path_.empty() && !GiveName()) return false;
    switch (os::CommitStaging(file, path_, path)) {
      case os::CommitResult::kDone:
        break;
      case os::CommitResult::kFinalPathInUse:
        data_.Fail(
            "another program has it open (a player?); close that program and "
            "start again");
        return false;
      case os::CommitResult::kFailed:
        data_.MarkFailed();
        return false;
    }
    committed_ = true;
    live_name_.Forget();
    if (to_device && !os::FlushDirectory(directory_, path)) {
      data_.MarkFailed();
      return false;
    }
    return true;
  }

  std::string FailureReason() const override { return data_.failure_reason(); }

 private:
  // Links the nameless file under a staging name; the final move is then a
  // rename like any other, which replaces an existing file.
  bool GiveName() {
    std::string reason;
    std::optional<std::string> path = TakeStagingName(
        directory_, live_name_,
        [this, &reason](const std::string& path) {
          const os::NameResult result = os::NameNameless(data_.file(), path);
          if (result == os::NameResult::kFailed) reason = os::LastErrorText();
          return result;
        },
        &reason);
    if (!path) {
      data_.Fail(std::move(reason));
      return false;
    }
    path_ = std::move(*path);
    if (ShuttingDown()) {
      data_.Fail("the program is ending");
      return false;
    }
    return true;
  }

  StagingData data_;
  const std::string directory_;
  std::string path_;
  const DeviceCommits to_device_;
  uint32_t permissions_ = kAllPermissions;
  LiveStagingName live_name_;
  bool committed_ = false;
};

}  // namespace

OpenedSegment DiskFileSystem::OpenSegment(const std::string& path) {
  os::FileForReading opened = os::OpenForReading(path);
  const SegmentFacts facts = {.plain_file = opened.plain_file,
                              .size = opened.size,
                              .opened = opened.file.valid(),
                              .being_written = opened.held_for_writing,
                              .exists = opened.exists,
                              .refused_link = opened.refused_link};
  OpenedSegment segment;
  segment.state = JudgeSegment(facts);
  if (segment.state == SegmentState::kPresent) {
    segment.file = std::make_unique<DiskSegmentFile>(
        std::move(opened.file), opened.size, opened.permissions);
  } else if (segment.state == SegmentState::kEndsSeries) {
    segment.end = SeriesEndOf(facts);
  } else {
    segment.failure_reason = std::move(opened.failure_reason);
  }
  return segment;
}

std::unique_ptr<StagingFile> DiskFileSystem::CreateStagingFile(
    const std::string& directory, std::string* err) {
  if (ShuttingDown()) {
    SetReason(err, "the program is ending");
    return nullptr;
  }
  const DeviceCommits to_device = CommitsToDevice(directory);
  if (options_.nameless_staging) {
    os::File nameless = os::CreateNameless(directory);
    if (nameless.valid())
      return std::make_unique<DiskStagingFile>(
          std::move(nameless), directory, "", options_.kernel_copy, to_device);
  }
  LiveStagingName name;
  os::File file;
  const std::optional<std::string> path = TakeStagingName(
      directory, name,
      [&file, err](const std::string& path) {
        return CreateMarkedStaging(path, file, err);
      },
      err);
  if (!path) return nullptr;
  auto staging = std::make_unique<DiskStagingFile>(
      std::move(file), directory, *path, options_.kernel_copy, to_device);
  staging->Adopt(name);
  // A shutdown that began meanwhile may have missed it.
  if (ShuttingDown()) {
    SetReason(err, "the program is ending");
    return nullptr;
  }
  return staging;
}

void DiskFileSystem::RemoveAbandonedStagingFiles(const std::string& directory) {
  RemoveAbandonedStaging(directory);
}

void DiskFileSystem::SetSync(Sync sync) { options_.sync = sync; }

DeviceCommits DiskFileSystem::CommitsToDevice(
    const std::string& directory) const {
  switch (options_.sync) {
    case Sync::kAlways:
      return {.output = true, .chunks = os::OnRemovableMedia(directory)};
    case Sync::kNever:
      break;
  }
  return {.output = false, .chunks = false};
}

bool DiskFileSystem::SameDirectory(const std::string& a, const std::string& b) {
  return os::SameDirectory(a, b);
}

FileSystem& RealFileSystem() {
  static DiskFileSystem file_system;
  return file_system;
}

}  // namespace segjoin
