#include "merge/merge_job.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "merge/naming.h"
#include "merge/text_to_int.h"

namespace segjoin {
namespace {

// Segments at least this large go to the staging file by the kernel's copy;
// smaller ones are read whole and gathered into large writes, which measured
// faster for them (300 segments of 100 KB: 1.12 against 1.24 times cat).
constexpr uint64_t kKernelCopyFrom = 512 * 1024;
// Of a segment copied by the kernel, the job reads only this much itself, to
// apply the size rule to what really arrives.
constexpr uint64_t kHeadOfLargeSegment = 64 * 1024;
// Once chunks exist, the group being collected joins the output in steps of
// at least this size, so that little is left to copy when the series ends.
constexpr uint64_t kJoinStep = 8 << 20;
// Copies into the output run on a thread of their own; where none can be
// started, a copy runs when it is waited for.
constexpr auto kBesideTheJob = std::launch::async | std::launch::deferred;

// Segment numbers run on past the largest 32-bit number into the negatives,
// as the recorder's own counter does.
int32_t NextNumber(int32_t number) {
  return static_cast<int32_t>(static_cast<uint32_t>(number) + 1u);
}

// Reads from the start of `segment` until `head` is full or the file ends;
// nothing on a read error.
bool ReadHead(SegmentFile& segment, Bytes& head) {
  size_t done = 0;
  while (done < head.size()) {
    const std::optional<size_t> got =
        segment.ReadAt(done, head.data() + done, head.size() - done);
    if (!got) return false;
    if (*got == 0) break;  // shrank since it was opened: keep what arrived
    done += *got;
  }
  head.resize(done);
  return true;
}

// The clean join's view of the output: a staging file has the same shape.
class StagingSink : public ByteSink {
 public:
  explicit StagingSink(StagingFile& file) : file_(file) {}
  uint64_t size() const override { return file_.size(); }
  bool Append(const char* data, size_t size) override {
    return file_.Append(data, size);
  }
  bool WriteAt(uint64_t offset, const char* data, size_t size) override {
    return file_.WriteAt(offset, data, size);
  }

 private:
  StagingFile& file_;
};

}  // namespace

MergeJob::MergeJob(FieldOperations& fields, std::string run_directory,
                   FileSystem& file_system, uint64_t chunk_threshold)
    : fields_(fields),
      run_directory_(std::move(run_directory)),
      file_system_(file_system),
      chunk_threshold_(chunk_threshold) {}

struct MergeJob::CleanJoin {
  CleanJoin(StagingFile& output, CleanJoinOptions options,
            CleanJoiner::WarningCallback warn)
      : sink(output), joiner(sink, options, std::move(warn)) {}

  StagingSink sink;
  CleanJoiner joiner;
};

MergeJob::~MergeJob() = default;

void MergeJob::UseCleanJoin(CleanJoinOptions options,
                            CleanJoiner::WarningCallback warn) {
  clean_options_ = options;
  clean_warn_ = std::move(warn);
}

std::string MergeJob::PathOf(std::string_view file_name) const {
  return JoinPath(run_directory_, file_name);
}

std::string MergeJob::GroupFileName() const {
  return chunk_count_ == 0 ? std::string(kOutputFileName)
                           : ChunkFileName(chunk_count_ + 1);
}

MergeOutcome MergeJob::Fail(MergeOutcome outcome, std::string_view text_prefix,
                            std::string_view file_name, std::string reason) {
  std::string text(text_prefix);
  text += file_name;
  failure_ = outcome;
  failed_file_ = file_name;
  failure_reason_ = std::move(reason);
  fields_.SetStatusText(text);
  return outcome;
}

MergeOutcome MergeJob::FailWriting(std::string_view file_name,
                                   const StagingFile* file) {
  return Fail(
      MergeOutcome::kWriteFailed, kWriteFailedTextPrefix, file_name,
      file ? file->FailureReason() : file_system_.CreateFailureReason());
}

bool MergeJob::NamesChunkFiles(const std::string& prefix) {
  if (!PrefixNamePartNamesChunks(prefix)) return false;
  const std::string_view folder = PrefixFolder(prefix);
  // However the prefix spells it, what counts is whether its folder is the
  // run directory, where the chunk files go.
  return folder.empty() ||
         file_system_.SameDirectory(PathOf(folder), run_directory_);
}

MergeOutcome MergeJob::Run() {
  // Jobs killed earlier may have left staging files; only ours are live now
  // in this process, and other jobs' live files are never touched.
  file_system_.RemoveAbandonedStagingFiles(run_directory_);

  int32_t number = TextToInt(fields_.ReadStartNumberText());
  for (;; number = NextNumber(number)) {
    switch (CollectSegment(number)) {
      case Step::kAdded:
        continue;
      case Step::kSeriesEnded:
        return Finish();
      case Step::kFailed:
        return failure_;
    }
  }
}

MergeJob::Step MergeJob::CollectSegment(int32_t number) {
  const std::string prefix = fields_.ReadPrefixText();
  // Chunk files would overwrite the very segments being joined.
  if (NamesChunkFiles(prefix)) {
    fields_.SetStatusText(std::string(kPrefixNamesChunksText));
    failure_ = MergeOutcome::kPrefixNamesChunks;
    return Step::kFailed;
  }
  const std::string segment_name = SegmentFileName(prefix, number);
  OpenedSegment segment = file_system_.OpenSegment(PathOf(segment_name));
  series_stop_ = {number, segment_name, segment.end};
  if (segment.state == SegmentState::kAbsent) return Step::kSeriesEnded;
  if (segment.state == SegmentState::kUnreadable) {
    Fail(MergeOutcome::kReadFailed, kReadFailedTextPrefix, segment_name,
         segment.failure_reason);
    return Step::kFailed;
  }

  // Large segments are looked at only as far as the size rule needs; the
  // rest is copied without passing through the job. The clean join reads
  // every segment itself, so there the head only settles the size rule.
  const uint64_t size = segment.file->size();
  const uint64_t head_size = clean_options_           ? kMinimumSegmentSize
                             : size < kKernelCopyFrom ? size
                                                      : kHeadOfLargeSegment;
  head_.resize(static_cast<size_t>(std::min(size, head_size)));
  if (!ReadHead(*segment.file, head_)) {
    Fail(MergeOutcome::kReadFailed, kReadFailedTextPrefix, segment_name,
         segment.file->FailureReason());
    return Step::kFailed;
  }
  if (head_.size() < kMinimumSegmentSize) {
    series_stop_.why = SeriesEnd::kShort;
    return Step::kSeriesEnded;
  }

  if (clean_options_) {
    if (!AppendFrames(*segment.file, segment_name)) return Step::kFailed;
  } else {
    if (group_size_ > chunk_threshold_ && !CutChunk()) return Step::kFailed;
    if (!AppendSegment(*segment.file, segment_name)) return Step::kFailed;
    if (!FollowGroup()) return Step::kFailed;
  }

  std::string progress(kProgressTextPrefix);
  progress += SegmentFileName(fields_.ReadPrefixText(), number);
  fields_.SetStatusText(progress);
  return Step::kAdded;
}

// The output is the chunks joined. Each chunk reaches it from the job's own
// open data, never by a name anyone could replace, in large copies that the
// file system may even share blocks for. The copies run beside the
// collection of the group: with a second core, or while the segments come
// from the disk, they cost the job little. One copy runs at a time, so the
// output takes the data in order.
bool MergeJob::CutChunk() {
  if (!FinishJoining()) return false;
  ++chunk_count_;
  if (!output_) output_ = file_system_.CreateStagingFile(run_directory_);
  if (!output_) {
    FailWriting(kOutputFileName, nullptr);
    return false;
  }
  std::string name = ChunkFileName(chunk_count_);
  if (!group_->Flush()) {
    FailWriting(name, group_.get());
    return false;
  }
  std::string path = PathOf(name);
  // The rest of the group joins the output before the chunk takes its name.
  joining_ = std::async(
      kBesideTheJob,
      [output = output_.get(), chunk = std::move(group_), from = group_joined_,
       size = group_size_ - group_joined_, path = std::move(path),
       name = std::move(name)]() -> std::optional<FileFailure> {
        if (!output->AppendPartOf(*chunk, from, size))
          return FileFailure{std::string(kOutputFileName),
                             output->FailureReason()};
        if (!chunk->CommitAs(path))
          return FileFailure{name, chunk->FailureReason()};
        return std::nullopt;
      });
  group_size_ = 0;
  group_joined_ = 0;
  return true;
}

bool MergeJob::FollowGroup() {
  if (!output_) return true;  // the group may still become the output
  if (joining_.valid() &&
      joining_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    return true;
  // A copy that failed ends the job now, not at the next cut.
  if (!FinishJoining()) return false;
  if (group_size_ - group_joined_ < kJoinStep) return true;
  if (!group_->Flush()) {
    FailWriting(GroupFileName(), group_.get());
    return false;
  }
  joining_ = std::async(
      kBesideTheJob,
      [output = output_.get(), group = group_.get(), from = group_joined_,
       size = group_size_ - group_joined_]() -> std::optional<FileFailure> {
        if (!output->AppendPartOf(*group, from, size))
          return FileFailure{std::string(kOutputFileName),
                             output->FailureReason()};
        return std::nullopt;
      });
  group_joined_ = group_size_;
  return true;
}

bool MergeJob::FinishJoining() {
  if (!joining_.valid()) return true;
  std::optional<FileFailure> failed = joining_.get();
  if (!failed) return true;
  Fail(MergeOutcome::kWriteFailed, kWriteFailedTextPrefix, failed->name,
       std::move(failed->reason));
  return false;
}

bool MergeJob::AppendSegment(SegmentFile& segment,
                             const std::string& segment_name) {
  if (!group_) group_ = file_system_.CreateStagingFile(run_directory_);
  if (!group_ || !group_->Append(head_.data(), head_.size())) {
    FailWriting(GroupFileName(), group_.get());
    return false;
  }
  uint64_t copied = 0;
  if (segment.size() > head_.size()) {
    switch (group_->AppendFrom(segment, head_.size(),
                               segment.size() - head_.size(), copied)) {
      case CopyStatus::kOk:
        break;
      case CopyStatus::kReadFailed:
        // The copy notes the reading side's reason too.
        Fail(MergeOutcome::kReadFailed, kReadFailedTextPrefix, segment_name,
             group_->FailureReason());
        return false;
      case CopyStatus::kWriteFailed:
        FailWriting(GroupFileName(), group_.get());
        return false;
    }
  }
  group_size_ += head_.size() + copied;
  return true;
}

bool MergeJob::AppendFrames(SegmentFile& segment,
                            const std::string& segment_name) {
  if (!group_) {
    group_ = file_system_.CreateStagingFile(run_directory_);
    if (!group_) {
      FailWriting(kOutputFileName, nullptr);
      return false;
    }
    clean_ = std::make_unique<CleanJoin>(*group_, *clean_options_, clean_warn_);
  }
  return TakeJoinResult(clean_->joiner.AddSegment(segment, segment_name),
                        segment_name, &segment);
}

bool MergeJob::TakeJoinResult(const JoinResult& result,
                              const std::string& segment_name,
                              const SegmentFile* segment) {
  switch (result.status) {
    case JoinStatus::kOk:
      return true;
    case JoinStatus::kRefused:
      // Dropping the staging file leaves any earlier output as it was.
      clean_.reset();
      group_.reset();
      refusal_ = result.reason;
      failure_ = MergeOutcome::kRefused;
      return false;
    case JoinStatus::kReadFailed:
      Fail(MergeOutcome::kReadFailed, kReadFailedTextPrefix, segment_name,
           segment ? segment->FailureReason() : "");
      return false;
    case JoinStatus::kWriteFailed:
      break;
  }
  FailWriting(kOutputFileName, group_.get());
  return false;
}

MergeOutcome MergeJob::Finish() {
  if (!group_) {  // nothing at the start number
    fields_.SetStatusText(std::string(kNoSegmentText));
    return MergeOutcome::kNoSegment;
  }
  // The info frame goes in front of the audio before the output is named.
  if (clean_ && !TakeJoinResult(clean_->joiner.Finish(), "", nullptr))
    return failure_;
  if (chunk_count_ > 0) {
    const std::string last_chunk = ChunkFileName(chunk_count_ + 1);
    if (!FinishJoining()) return failure_;
    if (!group_->Flush()) return FailWriting(last_chunk, group_.get());
    if (!output_->AppendPartOf(*group_, group_joined_,
                               group_size_ - group_joined_))
      return FailWriting(kOutputFileName, output_.get());
    if (!group_->CommitAs(PathOf(last_chunk)))
      return FailWriting(last_chunk, group_.get());
    fields_.SetStatusText(std::string(kAssemblingText));
    // The chunks' data is already in the output; only its name is missing.
    group_ = std::move(output_);
  }
  if (!group_->CommitAs(PathOf(kOutputFileName)))
    return FailWriting(kOutputFileName, group_.get());
  fields_.SetStatusText(std::string(kCompletedText));
  return MergeOutcome::kCompleted;
}

}  // namespace segjoin
