// Every recording in a folder joined into a file of its own beside its
// segments, named after it (RecordingOutputName()), without chunk files: a
// card's recordings in one go. A recording whose output is newer than all
// its segments is left alone, so that running it again joins only what is
// new; one that fails does not stop the others.
#ifndef SEGJOIN_MERGE_ALL_RECORDINGS_JOB_H_
#define SEGJOIN_MERGE_ALL_RECORDINGS_JOB_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "merge/clean_join.h"
#include "merge/file_system.h"
#include "merge/merge_job.h"
#include "merge/series_finder.h"

namespace segjoin {

// The names of a recording could be split another way, or two of them
// differ only in the case of the ending: the status names its first segment.
inline constexpr std::string_view kUnclearTextPrefix = "无法分辨：";

enum class RecordingEnd {
  kJoined,    // every segment is in its output
  kCutShort,  // joined up to a gap, a short segment or one being written
  kUpToDate,  // its output is newer than its segments; left alone
  kUnclear,   // its names can be read another way; nothing written
  kFailed,    // the job failed (outcome); its earlier output is untouched
};

struct RecordingReport {
  std::string prefix;
  int32_t first_number = 0;
  std::string first_segment;  // its name
  std::string output_name;
  RecordingEnd end = RecordingEnd::kJoined;
  // Of the job, where one ran.
  MergeOutcome outcome = MergeOutcome::kCompleted;
  // kCutShort: where the series ended, and the segments after it that were
  // left out (their count and the first of them).
  MergeJob::SeriesStop stop;
  size_t left_out = 0;
  int32_t next_number = 0;
  std::string next_segment;
  // kFailed: as MergeJob gives them.
  std::string failed_path;
  std::string failure_reason;
  std::string refusal;
  // kUnclear: the other prefixes the names read as, and names that differ
  // from a segment's only in the case of the ending.
  std::vector<std::string> other_reading;
  std::vector<std::string> case_twins;
};

class AllRecordingsJob {
 public:
  // Progress and results go to `status` (SetStatusText alone is used).
  AllRecordingsJob(StatusField& status, std::string directory,
                   FileSystem& file_system);

  // Joins each recording frame by frame (MergeJob::UseCleanJoin).
  void UseCleanJoin(CleanJoinOptions options,
                    CleanJoiner::WarningCallback warn);

  // Called after each recording with its report, for front ends that tell
  // as they go.
  void OnRecordingDone(std::function<void(const RecordingReport&)> done);

  // Joins every recording. False, with nothing done, if the folder cannot
  // be listed (listing_error()); the status then shows 处理有问题，请检测. The
  // status ends with 处理完成, or with the first failure's text again when one
  // failed.
  // Once `stop` is requested no further recording starts, and the one under
  // way ends as MergeJob::Run() does.
  bool Run(std::stop_token stop = {});

  const std::vector<RecordingReport>& reports() const { return reports_; }
  const std::string& listing_error() const { return listing_error_; }
  // Every recording joined whole or up to date.
  bool AllWell() const;

 private:
  RecordingReport JoinOne(const Series& series,
                          const std::vector<FolderEntry>& files,
                          std::stop_token stop);

  StatusField& status_;
  const std::string directory_;
  FileSystem& file_system_;
  std::optional<CleanJoinOptions> clean_options_;
  CleanJoiner::WarningCallback clean_warn_;
  std::function<void(const RecordingReport&)> done_;
  std::vector<RecordingReport> reports_;
  std::string listing_error_;
  std::string first_failure_text_;
};

}  // namespace segjoin

#endif  // SEGJOIN_MERGE_ALL_RECORDINGS_JOB_H_
