// The one piece of work the program does: join a numbered series of segment
// files byte for byte into "合成音频.mp3", staging the data in chunk files
// once it grows past the chunk threshold. As a clean join (the command
// line's --clean) it joins the same series frame by frame instead, straight
// into the output, without chunks.
#ifndef SEGJOIN_MERGE_MERGE_JOB_H_
#define SEGJOIN_MERGE_MERGE_JOB_H_

#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "merge/clean_join.h"
#include "merge/file_system.h"

namespace segjoin {

// The window's fields as the job sees them. A front end serves each call on
// its own terms (the windows on their GUI thread); every call may come from
// the job's thread and returns the field's text of that moment.
class FieldOperations {
 public:
  virtual ~FieldOperations() = default;
  virtual std::string ReadStartNumberText() = 0;
  virtual std::string ReadPrefixText() = 0;
  virtual void SetStatusText(const std::string& text) = 0;
};

inline constexpr std::string_view kProgressTextPrefix = "已经处理到：";
inline constexpr std::string_view kAssemblingText = "马上完成，正在进行总合成";
inline constexpr std::string_view kCompletedText = "处理完成";
inline constexpr std::string_view kNoSegmentText = "处理有问题，请检测";
inline constexpr std::string_view kWriteFailedTextPrefix = "写入失败：";
inline constexpr std::string_view kReadFailedTextPrefix = "读取失败：";
inline constexpr std::string_view kPrefixNamesChunksText =
    "固定前缀与合成文件重名，请修改";
// The clean join refused the series at the segment named after it.
inline constexpr std::string_view kRefusedTextPrefix = "无法逐帧：";

enum class MergeOutcome {
  kCompleted,          // the output file is in place
  kNoSegment,          // nothing at the start number; nothing written
  kWriteFailed,        // a chunk or the output could not be written
  kReadFailed,         // a segment is there but could not be read
  kPrefixNamesChunks,  // segment names would be the chunk files' names
  // The clean join found a series that cannot be one stream (refusal());
  // nothing was written. The status names the segment refused, or the first
  // one when the series as a whole holds no audio.
  kRefused,
};

class MergeJob {
 public:
  // A collected group is staged as a chunk file once it holds more than this
  // many bytes, checked just before the next segment is added.
  static constexpr uint64_t kChunkThreshold = 52'428'800;

  // The job works in `run_directory` through `file_system`, the real disk
  // (RealFileSystem() of disk_file_system.h) or a test's own.
  MergeJob(FieldOperations& fields, std::string run_directory,
           FileSystem& file_system, uint64_t chunk_threshold = kChunkThreshold);
  ~MergeJob();

  // Makes the job a clean join; `warn` receives a line for each thing it
  // drops from a segment beyond tags and info frames. Call before Run().
  void UseCleanJoin(CleanJoinOptions options,
                    CleanJoiner::WarningCallback warn);

  // Runs the whole job and reports it through the status field; the result
  // repeats the ending for callers that want it without parsing texts.
  MergeOutcome Run();

  // After kRefused: one line naming the segment and what changed.
  const std::string& refusal() const { return refusal_; }

  // Where the series ended and why: the first number not joined, after
  // kCompleted or kNoSegment.
  struct SeriesStop {
    int32_t first = 0;  // the start number
    int32_t number = 0;
    std::string segment_name;  // as formed from the prefix
    SeriesEnd why = SeriesEnd::kMissing;

    // Whether segment `n` comes after the stop in the order the job counts,
    // from the start number up and past 2147483647 into the negatives: a
    // segment the series would have gone on to, which it left out. Numbers
    // below the start, which the series never reaches, do not count.
    bool LeftOut(int32_t n) const;
  };
  const SeriesStop& series_stop() const { return series_stop_; }

  // After kWriteFailed or kReadFailed: the file named in the status text and
  // the system's words for why ("" when it gave none).
  const std::string& failed_file() const { return failed_file_; }
  const std::string& failure_reason() const { return failure_reason_; }

 private:
  // What became of one segment number.
  enum class Step { kAdded, kSeriesEnded, kFailed };

  // Opens the segment `number` and adds it to the group being collected,
  // cutting a chunk first if the group is full.
  Step CollectSegment(int32_t number);
  // Makes the full group the next chunk file, after adding the rest of it to
  // the output.
  bool CutChunk();
  // Once chunks exist, starts adding the newest part of the group to the
  // output, unless a copy is still running or the part is small.
  bool StartChunkCopy();
  // Waits for the copy running beside the job; false, with the failure
  // reported, if it failed.
  bool FinishJoining();
  // Copies one open segment, whose first bytes segment_bytes_ already
  // holds, onto the group.
  bool AppendSegment(SegmentFile& segment, const std::string& segment_name);
  // The clean join's AppendSegment: the segment's audio frames onto the
  // output.
  bool AppendFrames(SegmentFile& segment, const std::string& segment_name);
  // Turns the clean join's result into the job's ending; true when ok.
  bool TakeJoinResult(const JoinResult& result, const std::string& segment_name,
                      const SegmentFile* segment);
  // Commits what was collected: the output alone, or the last chunk and then
  // the output.
  MergeOutcome Finish();

  bool NamesChunkFiles(const std::string& prefix);
  // The name of the file the group will become: the output while no chunk
  // exists, since a group that stays under the threshold is the output.
  std::string GroupFileName() const;
  // Shows the failure in the status field and keeps it as the job's ending,
  // with the system's words for why.
  MergeOutcome ReportFailure(MergeOutcome outcome, std::string_view text_prefix,
                             std::string_view file_name,
                             std::string reason = {});
  // A write failure of the output or a chunk being collected, with the
  // file's reason.
  MergeOutcome ReportWriteFailure(std::string_view file_name,
                                  const StagingFile* file);
  // A new staging file for what becomes `file_name`; null, with the failure
  // reported, if none can be created.
  std::unique_ptr<StagingFile> CreateStagingFile(std::string_view file_name);
  // A file that failed and why, as the copies beside the job report it.
  struct FileFailure {
    std::string name;
    std::string reason;
  };
  std::string PathInRunDirectory(std::string_view file_name) const;

  FieldOperations& fields_;
  const std::string run_directory_;
  FileSystem& file_system_;
  const uint64_t chunk_threshold_;

  // The state of one run.
  int32_t first_number_ = 0;
  int32_t chunk_count_ = 0;
  // The group being collected streams straight into a staging file; whether
  // it becomes a chunk or the output is known only when it closes.
  std::unique_ptr<StagingFile> group_;
  uint64_t group_size_ = 0;
  // Once the first chunk is cut, the output can only be the chunks joined:
  // each chunk's data goes into it as the chunk is cut, so the finish reads
  // nothing back.
  std::unique_ptr<StagingFile> output_;
  // Bytes of the group already handed to the output.
  uint64_t group_joined_ = 0;
  // The copy into the output (and for a chunk, its commit) running beside
  // the job: the name of the file that failed, if one did. Declared after
  // the files it uses, so that a job ending early waits for it before they
  // go.
  std::future<std::optional<FileFailure>> joining_;
  // The bytes of the current segment that the job reads itself: all of a
  // small one, the start of a large one.
  Bytes segment_bytes_;
  // What every segment so far allows others: the chunks and the output
  // allow no more, so that a private recording stays private.
  uint32_t permissions_ = kAllPermissions;
  MergeOutcome failure_ = MergeOutcome::kWriteFailed;

  // The clean join, when asked for: it writes into group_, which then only
  // ever becomes the output.
  struct CleanJoin;
  std::optional<CleanJoinOptions> clean_options_;
  CleanJoiner::WarningCallback clean_warn_;
  std::unique_ptr<CleanJoin> clean_;
  std::string first_segment_name_;
  std::string refusal_;
  SeriesStop series_stop_;
  std::string failed_file_;
  std::string failure_reason_;
};

}  // namespace segjoin

#endif  // SEGJOIN_MERGE_MERGE_JOB_H_
