#include "merge/merge_job.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "merge/naming.h"
#include "merge/series_finder.h"
#include "merge/series_rule.h"
#include "merge/text_to_int.h"

namespace segjoin {
namespace {

// Segments at least this large go to the staging file by the kernel's copy;
// smaller ones are read whole and gathered into large writes, which measured
// faster for them (series A′ in docs/benchmark.md).
constexpr uint64_t kKernelCopyFrom = 512 * 1024;
// Of a segment copied by the kernel, the job reads only this much itself, to
// apply the size rule to what really arrives.
constexpr uint64_t kHeadOfLargeSegment = 64 * 1024;
// The clean join reads a segment smaller than this whole, in one request,
// and parses it from memory: its tags, info frame and frames take several
// reads at both ends, each a trip to the disk on a cold card.
constexpr uint64_t kCleanJoinWholeBelow = 2 << 20;
// Once chunks exist, the group being collected joins the output in steps of
// at least this size, so that little is left to copy when the series ends.
constexpr uint64_t kJoinStep = 8 << 20;
// Copies into the output run on a thread of their own; where none can be
// started, a copy runs when it is waited for.
constexpr auto kThreadOrDeferred = std::launch::async | std::launch::deferred;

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

// A segment read whole into memory, for the clean join's many small reads.
// It keeps the size taken at the open, and like the file it stands for, it
// reads as ending early when the file shrank before it was read.
class SegmentInMemory : public SegmentFile {
 public:
  SegmentInMemory(const Bytes& data, uint64_t size)
      : data_(data), size_(size) {}

  uint64_t size() const override { return size_; }

  std::optional<size_t> ReadAt(uint64_t offset, char* data,
                               size_t size) override {
    if (offset >= data_.size()) return 0;
    const size_t count =
        static_cast<size_t>(std::min<uint64_t>(size, data_.size() - offset));
    std::copy_n(data_.data() + offset, count, data);
    return count;
  }

 private:
  const Bytes& data_;
  const uint64_t size_;
};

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

bool MergeJob::SeriesStop::LeftOut(int32_t n) const {
  // Places in the job's order, counted from the start number.
  const uint32_t place =
      static_cast<uint32_t>(n) - static_cast<uint32_t>(first);
  const uint32_t stop_place =
      static_cast<uint32_t>(number) - static_cast<uint32_t>(first);
  if (place <= stop_place) return false;  // joined, or the stop itself
  // A series that went past 2147483647 reaches every number up to its
  // start; one that did not stops counting there.
  const bool wrapped = number < first;
  return wrapped || n >= first;
}

MergeJob::MergeJob(MergeInputs inputs, StatusField& status,
                   std::string run_directory, FileSystem& file_system,
                   uint64_t chunk_threshold)
    : inputs_(std::move(inputs)),
      status_(status),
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

void MergeJob::UseOutputPath(std::string path) {
  output_path_ = std::move(path);
}

std::string MergeJob::PathInRunDirectory(std::string_view file_name) const {
  return JoinPath(run_directory_, file_name);
}

std::string MergeJob::OutputName() const {
  if (output_path_.empty()) return std::string(kOutputFileName);
  return std::string(SplitPrefix(output_path_).name_prefix);
}

std::string MergeJob::OutputPath() const {
  if (output_path_.empty()) return PathInRunDirectory(kOutputFileName);
  return output_path_;
}

std::string MergeJob::OutputDirectory() const {
  if (output_path_.empty()) return run_directory_;
  const std::string_view folder = SplitPrefix(output_path_).folder;
  return folder.empty() ? std::string(".") : std::string(folder);
}

std::string MergeJob::GroupFileName() const {
  return chunk_count_ == 0 ? OutputName() : ChunkFileName(chunk_count_ + 1);
}

void MergeJob::ListPrefixFiles(const std::string& prefix) {
  const PrefixParts parts = SplitPrefix(prefix);
  const std::string folder =
      parts.folder.empty() ? run_directory_ : PathInRunDirectory(parts.folder);
  prefix_files_ = file_system_.ListFolder(
      folder, SegmentFilter(parts.name_prefix, /*details=*/false), nullptr);
  if (!prefix_files_) return;
  // The folder as the prefix spells it, so that names match those formed.
  const std::string_view spelled_folder = std::string_view(prefix).substr(
      0, prefix.size() - parts.name_prefix.size());
  for (const FolderEntry& file : *prefix_files_) {
    std::string formed(spelled_folder);
    formed += *SegmentStem(file.name);
    formed += kExtension;
    std::string spelled(spelled_folder);
    spelled += file.name;
    const auto [known, added] = spelled_.try_emplace(formed, spelled);
    if (!added) twins_[formed] = std::move(spelled);
  }
  // Only the names spelled otherwise than formed need keeping.
  std::erase_if(spelled_,
                [](const auto& entry) { return entry.first == entry.second; });
}

std::string MergeJob::SegmentName(const std::string& prefix, int32_t number,
                                  std::string* twin) const {
  std::string name = SegmentFileName(prefix, number);
  if (const auto found = twins_.find(name); found != twins_.end())
    *twin = found->second;
  if (const auto found = spelled_.find(name); found != spelled_.end())
    return found->second;
  return name;
}

MergeOutcome MergeJob::ReportFailure(MergeOutcome outcome,
                                     std::string_view text_prefix,
                                     std::string_view file_name,
                                     std::string reason) {
  std::string text(text_prefix);
  text += file_name;
  failure_ = outcome;
  failed_file_ = file_name;
  failed_path_ = !output_path_.empty() && file_name == OutputName()
                     ? output_path_
                     : PathInRunDirectory(file_name);
  failure_reason_ = std::move(reason);
  ShowStatus(std::move(text));
  return outcome;
}

MergeOutcome MergeJob::ReportWriteFailure(std::string_view file_name,
                                          const StagingFile* file) {
  return ReportFailure(MergeOutcome::kWriteFailed, kWriteFailedTextPrefix,
                       file_name, file ? file->FailureReason() : "");
}

std::unique_ptr<StagingFile> MergeJob::CreateStagingFile(
    std::string_view file_name) {
  std::string reason;
  std::unique_ptr<StagingFile> file =
      file_system_.CreateStagingFile(OutputDirectory(), &reason);
  if (!file)
    ReportFailure(MergeOutcome::kWriteFailed, kWriteFailedTextPrefix, file_name,
                  std::move(reason));
  return file;
}

bool MergeJob::NamesChunkFiles(const std::string& prefix) {
  if (!PrefixNamePartNamesChunks(prefix)) return false;
  const std::string_view folder = SplitPrefix(prefix).folder;
  // However the prefix spells it, what counts is whether its folder is the
  // run directory, where the chunk files go.
  return folder.empty() ||
         file_system_.SameDirectory(PathInRunDirectory(folder), run_directory_);
}

void MergeJob::ShowStatus(std::string text) {
  // A stopped job's window is going: nothing it says would be read.
  if (!Stopped()) status_.SetStatusText(text);
}

MergeOutcome MergeJob::Run(std::stop_token stop) {
  stop_ = std::move(stop);
  // Jobs killed earlier may have left staging files; only ours are live now
  // in this process, and other jobs' live files are never touched.
  file_system_.RemoveAbandonedStagingFiles(run_directory_);
  if (!output_path_.empty())
    file_system_.RemoveAbandonedStagingFiles(OutputDirectory());
  // Chunk files would overwrite the very segments being joined.
  if (output_path_.empty() && NamesChunkFiles(inputs_.prefix)) {
    ShowStatus(std::string(kPrefixNamesChunksText));
    return MergeOutcome::kPrefixNamesChunks;
  }

  MergeOutcome outcome = MergeOutcome::kStopped;
  first_number_ = TextToInt(inputs_.start_number);
  for (int32_t number = first_number_; !Stopped();
       number = NextNumber(number)) {
    const Step step = CollectSegment(number);
    if (step == Step::kAdded) continue;
    outcome = step == Step::kSeriesEnded ? Finish() : failure_;
    break;
  }
  // A file operation that the stop cut short fails; that is no failure of
  // the job's.
  if (outcome != MergeOutcome::kCompleted && Stopped())
    return MergeOutcome::kStopped;
  return outcome;
}

MergeJob::Step MergeJob::CollectSegment(int32_t number) {
  const std::string& prefix = inputs_.prefix;
  if (!listed_) {
    ListPrefixFiles(prefix);
    listed_ = true;
  }
  std::string twin;
  std::string segment_name = SegmentName(prefix, number, &twin);
  if (!twin.empty()) {
    // Which of the two is the recording's cannot be told; neither is
    // chosen behind the user's back.
    ReportFailure(MergeOutcome::kReadFailed, kReadFailedTextPrefix,
                  segment_name,
                  "its name differs from " + twin +
                      " only in the case of the ending; keep one of them");
    return Step::kFailed;
  }
  OpenedSegment segment =
      file_system_.OpenSegment(PathInRunDirectory(segment_name));
  if (!prefix_files_ && segment.end == SeriesEnd::kMissing &&
      segment.state == SegmentState::kEndsSeries) {
    // A folder that cannot be listed: the spelling of cards, tried by name.
    std::string upper = segment_name;
    upper.replace(upper.size() - kExtension.size(), kExtension.size(), ".MP3");
    OpenedSegment other = file_system_.OpenSegment(PathInRunDirectory(upper));
    if (other.end != SeriesEnd::kMissing ||
        other.state != SegmentState::kEndsSeries) {
      segment = std::move(other);
      segment_name = std::move(upper);
    }
  }
  series_stop_ = {first_number_, number, segment_name, segment.end};
  if (segment.state == SegmentState::kEndsSeries) return Step::kSeriesEnded;
  if (segment.state == SegmentState::kUnreadable) {
    ReportFailure(MergeOutcome::kReadFailed, kReadFailedTextPrefix,
                  segment_name, segment.failure_reason);
    return Step::kFailed;
  }

  // Large segments are looked at only as far as the size rule needs; the
  // rest is copied without passing through the job. The clean join reads
  // small segments whole; of a larger one it reads the rest itself, so there
  // the head only settles the size rule.
  const uint64_t size = segment.file->size();
  uint64_t head_size = size < kKernelCopyFrom ? size : kHeadOfLargeSegment;
  if (clean_options_)
    head_size = size < kCleanJoinWholeBelow ? size : kMinimumSegmentSize;
  segment_bytes_.resize(static_cast<size_t>(std::min(size, head_size)));
  if (!ReadHead(*segment.file, segment_bytes_)) {
    ReportFailure(MergeOutcome::kReadFailed, kReadFailedTextPrefix,
                  segment_name, segment.file->FailureReason());
    return Step::kFailed;
  }
  if (!IsLongEnoughForSegment(segment_bytes_.size())) {
    series_stop_.why = SeriesEnd::kShort;
    return Step::kSeriesEnded;
  }
  permissions_ &= segment.file->permissions();

  if (clean_options_) {
    SegmentInMemory whole(segment_bytes_, size);
    SegmentFile& source = size < kCleanJoinWholeBelow ? whole : *segment.file;
    if (!AppendFrames(source, segment_name)) return Step::kFailed;
  } else {
    if (group_size_ > chunk_threshold_ && output_path_.empty() && !CutChunk())
      return Step::kFailed;
    if (!AppendSegment(*segment.file, segment_name)) return Step::kFailed;
    if (!StartCopyIntoOutput()) return Step::kFailed;
  }

  ShowStatus(std::string(kProgressTextPrefix) + segment_name);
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
  if (!output_) output_ = CreateStagingFile(kOutputFileName);
  if (!output_) return false;
  std::string name = ChunkFileName(chunk_count_);
  if (!group_->Flush()) {
    ReportWriteFailure(name, group_.get());
    return false;
  }
  std::string path = PathInRunDirectory(name);
  group_->LimitPermissions(permissions_);
  // The rest of the group joins the output before the chunk takes its name.
  joining_ = std::async(
      kThreadOrDeferred,
      [output = output_.get(), chunk = std::move(group_), from = group_joined_,
       size = group_size_ - group_joined_, path = std::move(path),
       name = std::move(name), stop = stop_]() -> std::optional<FileFailure> {
        if (!output->AppendPartOf(*chunk, from, size))
          return FileFailure{std::string(kOutputFileName),
                             output->FailureReason()};
        // A stopped job leaves no new file; the chunk's staging data goes.
        if (stop.stop_requested()) return FileFailure{name, ""};
        if (!chunk->CommitAs(path, CommitOf::kChunk))
          return FileFailure{name, chunk->FailureReason()};
        return std::nullopt;
      });
  group_size_ = 0;
  group_joined_ = 0;
  return true;
}

bool MergeJob::StartCopyIntoOutput() {
  if (!output_) return true;  // the group may still become the output
  if (joining_.valid() &&
      joining_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    return true;
  // A copy that failed ends the job now, not at the next cut.
  if (!FinishJoining()) return false;
  if (group_size_ - group_joined_ < kJoinStep) return true;
  if (!group_->Flush()) {
    ReportWriteFailure(GroupFileName(), group_.get());
    return false;
  }
  joining_ = std::async(
      kThreadOrDeferred,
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
  ReportFailure(MergeOutcome::kWriteFailed, kWriteFailedTextPrefix,
                failed->name, std::move(failed->reason));
  return false;
}

bool MergeJob::AppendSegment(SegmentFile& segment,
                             const std::string& segment_name) {
  if (!group_) group_ = CreateStagingFile(GroupFileName());
  if (!group_) return false;
  if (!group_->Append(segment_bytes_.data(), segment_bytes_.size())) {
    ReportWriteFailure(GroupFileName(), group_.get());
    return false;
  }
  uint64_t copied = 0;
  if (segment.size() > segment_bytes_.size()) {
    switch (group_->AppendFrom(segment, segment_bytes_.size(),
                               segment.size() - segment_bytes_.size(),
                               copied)) {
      case CopyStatus::kOk:
        break;
      case CopyStatus::kReadFailed:
        // The copy notes the reading side's reason too.
        ReportFailure(MergeOutcome::kReadFailed, kReadFailedTextPrefix,
                      segment_name, group_->FailureReason());
        return false;
      case CopyStatus::kWriteFailed:
        ReportWriteFailure(GroupFileName(), group_.get());
        return false;
    }
  }
  group_size_ += segment_bytes_.size() + copied;
  return true;
}

bool MergeJob::AppendFrames(SegmentFile& segment,
                            const std::string& segment_name) {
  if (!group_) {
    group_ = CreateStagingFile(OutputName());
    if (!group_) return false;
    clean_ = std::make_unique<CleanJoin>(*group_, *clean_options_, clean_warn_);
    first_segment_name_ = segment_name;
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
      ReportFailure(MergeOutcome::kRefused, kRefusedTextPrefix,
                    segment_name.empty() ? first_segment_name_ : segment_name);
      return false;
    case JoinStatus::kReadFailed:
      ReportFailure(MergeOutcome::kReadFailed, kReadFailedTextPrefix,
                    segment_name, segment ? segment->FailureReason() : "");
      return false;
    case JoinStatus::kWriteFailed:
      break;
  }
  ReportWriteFailure(OutputName(), group_.get());
  return false;
}

MergeOutcome MergeJob::Finish() {
  if (!group_) {  // nothing at the start number
    ShowStatus(std::string(kNoSegmentText));
    return MergeOutcome::kNoSegment;
  }
  // The info frame goes in front of the audio before the output is named.
  if (clean_ && !TakeJoinResult(clean_->joiner.Finish(), "", nullptr))
    return failure_;
  group_->LimitPermissions(permissions_);
  if (chunk_count_ > 0) {
    const std::string last_chunk = ChunkFileName(chunk_count_ + 1);
    if (!FinishJoining()) return failure_;
    output_->LimitPermissions(permissions_);
    if (!group_->Flush()) return ReportWriteFailure(last_chunk, group_.get());
    if (!output_->AppendPartOf(*group_, group_joined_,
                               group_size_ - group_joined_))
      return ReportWriteFailure(kOutputFileName, output_.get());
    // Up while the last chunk and the output are written through to a
    // card, which takes a moment.
    ShowStatus(std::string(kAssemblingText));
    if (Stopped()) return MergeOutcome::kStopped;
    if (!group_->CommitAs(PathInRunDirectory(last_chunk), CommitOf::kChunk))
      return ReportWriteFailure(last_chunk, group_.get());
    // The chunks' data is already in the output; only its name is missing.
    group_ = std::move(output_);
  }
  if (Stopped()) return MergeOutcome::kStopped;
  if (!group_->CommitAs(OutputPath(), CommitOf::kOutput))
    return ReportWriteFailure(OutputName(), group_.get());
  ShowStatus(std::string(kCompletedText));
  return MergeOutcome::kCompleted;
}

}  // namespace segjoin
