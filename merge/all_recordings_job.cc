/*
 * Lists the folder's segments, groups them into recordings with FindSeries, and runs JoinOne on
 * each in turn, appending its RecordingReport and calling the done callback after each. JoinOne
 * leaves alone a recording whose names read two ways or whose output is newer than every segment,
 * and otherwise runs a MergeJob that writes the recording's own output file beside its segments.
 * Each MergeJob gets a RecordingStatus wrapper, so its texts reach the shared status while the
 * last one is kept. The first failure's text is stored and shown again once all recordings are
 * done. UseCleanJoin and OnRecordingDone take effect only if called before Run.
 */
#include "merge/all_recordings_job.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "merge/naming.h"

namespace segjoin {
namespace {

// One recording's status texts pass on to the front end's, and the last
// one is kept for the summary.
class RecordingStatus : public StatusField {
 public:
  explicit RecordingStatus(StatusField& status) : status_(status) {}

  // The copy lets JoinOne show a failing job's last text again at the end of Run.
  void SetStatusText(const std::string& text) override {
    last_text_ = text;
    status_.SetStatusText(text);
  }

  const std::string& last_text() const { return last_text_; }

 private:
  StatusField& status_;
  std::string last_text_;
};

}  // namespace

AllRecordingsJob::AllRecordingsJob(StatusField& status, std::string directory,
                                   FileSystem& file_system)
    : status_(status),
      directory_(std::move(directory)),
      file_system_(file_system) {}

void AllRecordingsJob::UseCleanJoin(CleanJoinOptions options,
                                    CleanJoiner::WarningCallback warn) {
  clean_options_ = options;
  clean_warn_ = std::move(warn);
}

void AllRecordingsJob::OnRecordingDone(
    std::function<void(const RecordingReport&)> done) {
  done_ = std::move(done);
}

// True when there are no reports, since all_of over an empty range is true, so an empty folder
// counts as all well.
bool AllRecordingsJob::AllWell() const {
  return std::all_of(reports_.begin(), reports_.end(),
                     [](const RecordingReport& report) {
                       return report.end == RecordingEnd::kJoined ||
                              report.end == RecordingEnd::kUpToDate;
                     });
}

bool AllRecordingsJob::Run(std::stop_token stop) {
  const std::optional<std::vector<FolderEntry>> files =
      file_system_.ListFolder(directory_, SegmentFilter(), &listing_error_);
  if (!files) {
    status_.SetStatusText(std::string(kNoSegmentText));
    return false;
  }
  const std::vector<Series> recordings = FindSeries(*files);
  // An empty folder is no failure: Run returns true, with the same status text that a failed
  // listing shows.
  if (recordings.empty()) {
    status_.SetStatusText(std::string(kNoSegmentText));
    return true;
  }
  for (const Series& series : recordings) {
    // Checked only between recordings; the recording under way sees `stop` through MergeJob::Run.
    if (stop.stop_requested()) return true;
    // The whole listing is passed so that JoinOne can find an existing output by its name and
    // modification time.
    reports_.push_back(JoinOne(series, *files, stop));
    if (done_) done_(reports_.back());
  }
  // A recording cut short is joined as far as it goes, as a single job
  // would: only a failure is shown again.
  status_.SetStatusText(first_failure_text_.empty()
                            ? std::string(kCompletedText)
                            : first_failure_text_);
  return true;
}

RecordingReport AllRecordingsJob::JoinOne(const Series& series,
                                          const std::vector<FolderEntry>& files,
                                          std::stop_token stop) {
  RecordingReport report;
  report.prefix = series.prefix;
  report.first_number = series.first();
  report.first_segment = series.NameOf(series.members.front());
  report.output_name = RecordingOutputName(series.prefix);
  // Only the first failure's text is kept; later failures are still in their reports.
  auto failed = [&](std::string text) {
    if (first_failure_text_.empty()) first_failure_text_ = std::move(text);
  };
  // Nothing is written here. The status is shown at once, and it is shown again at the end if this
  // is the first failure.
  if (!series.other_reading.empty() || !series.case_twins.empty()) {
    report.end = RecordingEnd::kUnclear;
    report.other_reading = series.other_reading;
    report.case_twins = series.case_twins;
    std::string text(kUnclearTextPrefix);
    text += report.first_segment;
    status_.SetStatusText(text);
    failed(std::move(text));
    return report;
  }

  // Up to date: its output is there and newer than every segment. A
  // segment as new as the output, as a coarse clock (FAT's two seconds) may
  // give, is taken for newer: joining again costs time, not a recording.
  const auto output = std::find_if(
      files.begin(), files.end(),
      [&](const FolderEntry& file) { return file.name == report.output_name; });
  // With output at t=100 and segments at 98 and 100, the check 100 < 100 fails, so the recording
  // is joined again.
  if (output != files.end()) {
    const bool newer = std::all_of(
        series.members.begin(), series.members.end(),
        [&](const SeriesMember& m) { return m.modified < output->modified; });
    if (newer) {
      report.end = RecordingEnd::kUpToDate;
      return report;
    }
  }

  // The wrapper lives only for this call; its last text is read back only on failure.
  RecordingStatus fields(status_);
  MergeJob job({series.prefix, FormatDecimal(series.first())}, fields,
               directory_, file_system_);
  // Writes under RecordingOutputName, so each recording gets a file of its own.
  job.UseOutputPath(JoinPath(directory_, report.output_name));
  if (clean_options_) job.UseCleanJoin(*clean_options_, clean_warn_);
  report.outcome = job.Run(stop);
  report.stop = job.series_stop();
  // Any outcome other than kCompleted becomes kFailed, carrying the job's path, reason and
  // refusal.
  if (report.outcome != MergeOutcome::kCompleted) {
    report.end = RecordingEnd::kFailed;
    report.failed_path = job.failed_path();
    report.failure_reason = job.failure_reason();
    report.refusal = job.refusal();
    failed(fields.last_text());
    return report;
  }
  // Counts the members numbered past where the series stopped. For example, segments 1, 2, 3, 5
  // and 6 stop at 4, which gives left_out 2 and next_number 5.
  for (const SeriesMember& member : series.members) {
    if (member.number <= report.stop.number) continue;
    // Post-increment: this is true only for the first member left out.
    if (report.left_out++ == 0) {
      report.next_number = member.number;
      report.next_segment = series.NameOf(member);
    }
  }
  // A series still being written is cut short even with no segment past it; otherwise the default
  // kJoined stands.
  if (report.left_out > 0 || report.stop.why == SeriesEnd::kBeingWritten)
    report.end = RecordingEnd::kCutShort;
  return report;
}

}  // namespace segjoin
