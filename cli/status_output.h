// The job's status texts as lines on standard output, paced so that a long
// series of small segments is not slowed down by its own progress report.
#ifndef SEGJOIN_CLI_STATUS_OUTPUT_H_
#define SEGJOIN_CLI_STATUS_OUTPUT_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

namespace segjoin {

// Progress is drawn or flushed at most once in this time: 20 times a second
// is as fast as anyone reads, and a job of 100,000 small segments spends no
// time on a report nobody can follow.
inline constexpr std::chrono::milliseconds kStatusPace{50};

// What is known about standard output.
struct OutputKind {
  // On a terminal progress lines overwrite each other and are cut to fit.
  bool terminal = false;
  // The terminal's width in columns, or 0 when unknown. Asked each time a
  // progress line is drawn, so that a window resized during the job is
  // followed.
  std::function<int()> columns;
  // At most one progress line is drawn on a terminal in this time, the
  // newest; elsewhere every line is written and the output flushed at most
  // once in this time. The last progress line is always drawn, and all is
  // flushed at the end.
  std::chrono::milliseconds pace = kStatusPace;
};

// Writes status texts to `out`, escaped so that names from the prefix and the
// disk never steer the terminal. A line held back by the pace is drawn or
// flushed by a thread of its own when its time comes, so that a reader sees
// progress as it happens even while one segment takes long.
class StatusOutput {
 public:
  StatusOutput(std::ostream& out, const OutputKind& kind);
  StatusOutput(const StatusOutput&) = delete;
  StatusOutput& operator=(const StatusOutput&) = delete;
  ~StatusOutput();

  void Show(const std::string& text);

  // Draws the progress line held back, ends an open progress line and
  // flushes, so that what follows (a warning on standard error, the end of
  // the program) comes after everything shown.
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;

  // With `mutex_` held: whether the pace allows drawing or flushing now.
  bool PaceAllows(Clock::time_point now) const;
  // With `mutex_` held: draws `line` as the progress line, cut to fit.
  void DrawProgress(const std::string& line, Clock::time_point now);
  // With `mutex_` held: does what the pace has held back.
  void CatchUp(Clock::time_point now);
  // With `mutex_` held, when something has just been held back: has the
  // pacer do it at the time the pace allows.
  void Defer();
  void RunPacer();

  std::ostream& out_;
  const OutputKind& kind_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool progress_line_open_ = false;
  // When progress was last drawn or the output flushed.
  std::optional<Clock::time_point> last_shown_;
  // Held back by the pace: on a terminal the newest progress line, elsewhere
  // lines written but not flushed.
  std::optional<std::string> held_progress_;
  bool unflushed_ = false;
  bool stopping_ = false;
  // Started once the pace first holds something back.
  std::thread pacer_;
};

}  // namespace segjoin

#endif  // SEGJOIN_CLI_STATUS_OUTPUT_H_
