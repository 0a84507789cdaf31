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
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "merge/clean_join.h"
#include "merge/file_system.h"

namespace segjoin {

// What the user typed, handed to the job as it is made: the front end reads
// its fields on its own thread at the click, so the job never reaches back
// into them, and an edit made while it runs is for the next job.
struct MergeInputs {
  std::string prefix;
  std::string start_number;  // as typed; TextToInt() reads it
};

// Where the job reports its progress and its ending: a window's status
// field, the command line's lines. Called on the job's thread; a front end
// serves it on its own terms (the windows on their GUI thread).
class StatusField {
 public:
  virtual ~StatusField() = default;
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
  // Stopped from outside (its window closed): no status text, no new file;
  // its staging files are gone, chunk files committed before stay.
  kStopped,
};

class MergeJob {
 public:
  // A collected group is staged as a chunk file once it holds more than this
  // many bytes, checked just before the next segment is added.
  static constexpr uint64_t kChunkThreshold = 52'428'800;

  // The job joins the series `inputs` name, in `run_directory` through
  // `file_system`, the real disk (RealFileSystem() of disk_file_system.h) or
  // a test's own, and reports into `status`.
  MergeJob(MergeInputs inputs, StatusField& status, std::string run_directory,
           FileSystem& file_system, uint64_t chunk_threshold = kChunkThreshold);
  ~MergeJob();

  // Makes the job a clean join; `warn` receives a line for each thing it
  // drops from a segment beyond tags and info frames. Call before Run().
  void UseCleanJoin(CleanJoinOptions options,
                    CleanJoiner::WarningCallback warn);

  // Writes the output to `path`, in any folder, instead of 合成音频.mp3 in
  // the run directory, and cuts no chunk files: the data is staged beside
  // `path` and takes its name whole at the end. Call before Run().
  void UseOutputPath(std::string path);

  // Runs the whole job and reports it through the status field; the result
  // repeats the ending for callers that want it without parsing texts. Once
  // `stop` is requested the job sets no status text, commits no file and
  // returns kStopped as soon as the file operation under way has ended.
  MergeOutcome Run(std::stop_token stop = {});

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

  // After kWriteFailed or kReadFailed: the file named in the status text,
  // its path, and the system's words for why ("" when it gave none).
  const std::string& failed_file() const { return failed_file_; }
  const std::string& failed_path() const { return failed_path_; }
  const std::string& failure_reason() const { return failure_reason_; }

  // The plain files of the prefix's folder whose names start with the
  // prefix's own, read once as the job began (names only), or nothing if the
  // folder could not be listed.
  const std::optional<std::vector<FolderEntry>>& prefix_files() const {
    return prefix_files_;
  }

 private:
  // What became of one segment number.
  enum class Step { kAdded, kSeriesEnded, kFailed };

  // Opens the segment `number` and adds it to the group being collected,
  // cutting a chunk first if the group is full.
  Step CollectSegment(int32_t number);
  // Makes the full group the next chunk file, after adding the rest of it to
  // the output.
  bool CutChunk();
  // Once chunks exist, starts copying the newest part of the group into the
  // output beside the job, unless a copy is still running or the part is
  // small.
  bool StartCopyIntoOutput();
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
  // Shows `text` in the status field, unless the job has been stopped.
  void ShowStatus(std::string text);
  bool Stopped() const { return stop_.stop_requested(); }
  // Reads the names of the prefix's segments as the folder spells them, so
  // that a series of ".MP3" files is found on a disk that tells case apart.
  void ListPrefixFiles(const std::string& prefix);
  // The name of segment `number` as the folder spells it, or as formed when
  // it is not listed. Sets `twin` to another name that differs from it only
  // in the case of the ending, if the folder holds one.
  std::string SegmentName(const std::string& prefix, int32_t number,
                          std::string* twin) const;
  // The output's name (without folder) and path, and where it is staged.
  std::string OutputName() const;
  std::string OutputPath() const;
  std::string OutputDirectory() const;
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

  const MergeInputs inputs_;
  StatusField& status_;
  const std::string run_directory_;
  FileSystem& file_system_;
  const uint64_t chunk_threshold_;

  // The state of one run.
  std::stop_token stop_;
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
  std::string failed_path_;
  std::string failure_reason_;

  // Set by UseOutputPath(): the output's own path; no chunks then.
  std::string output_path_;
  bool listed_ = false;
  std::optional<std::vector<FolderEntry>> prefix_files_;
  // Segment names as formed ("p1.mp3") to the names the folder has for
  // them where they differ ("p1.MP3"), and to a second such name.
  std::unordered_map<std::string, std::string> spelled_;
  std::unordered_map<std::string, std::string> twins_;
};

}  // namespace segjoin

#endif  // SEGJOIN_MERGE_MERGE_JOB_H_
