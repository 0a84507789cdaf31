#include "cli/status_output.h"

#include <string_view>
#include <utility>

#include "cli/terminal_text.h"
#include "merge/merge_job.h"

namespace segjoin {

StatusOutput::StatusOutput(std::ostream& out, const OutputKind& kind)
    : out_(out), kind_(kind) {}

StatusOutput::~StatusOutput() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (pacer_.joinable()) pacer_.join();
}

void StatusOutput::Show(const std::string& text) {
  const std::string line = EscapeForTerminal(text);
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mutex_);
  if (!kind_.terminal) {
    out_ << line << '\n';
    const bool was_idle = !unflushed_;
    unflushed_ = true;
    if (PaceAllows(now)) {
      CatchUp(now);
    } else if (was_idle) {
      Defer();
    }
    return;
  }
  const bool progress = std::string_view(text).starts_with(kProgressTextPrefix);
  if (progress) {
    if (PaceAllows(now)) {
      DrawProgress(line, now);
    } else {
      const bool was_idle = !held_progress_;
      held_progress_ = line;
      if (was_idle) Defer();
    }
    return;
  }
  // The last progress line is drawn even when the final text replaces it at
  // once: what the terminal recorded then names the last segment joined.
  CatchUp(now);
  // Carriage return and erase-line let the final text replace the progress
  // line; the final texts stay.
  if (progress_line_open_) out_ << "\r\x1b[K";
  out_ << line << '\n' << std::flush;
  progress_line_open_ = false;
  last_shown_ = now;
}

void StatusOutput::Finish() {
  std::lock_guard lock(mutex_);
  CatchUp(Clock::now());
  if (progress_line_open_) out_ << '\n' << std::flush;
  progress_line_open_ = false;
}

bool StatusOutput::PaceAllows(Clock::time_point now) const {
  return !last_shown_ || now - *last_shown_ >= kind_.pace;
}

void StatusOutput::DrawProgress(const std::string& line,
                                Clock::time_point now) {
  if (progress_line_open_) out_ << "\r\x1b[K";
  // A progress line wider than the window would wrap, and the carriage
  // return would then rewrite only its last row.
  const int columns = kind_.columns ? kind_.columns() : 0;
  if (columns < 2) {
    out_ << line;
  } else {
    // The last column stays free: a line that fills it makes some terminals
    // wrap before the carriage return arrives.
    out_ << CutToColumns(line, kProgressTextPrefix.size(), columns - 1);
  }
  out_ << std::flush;
  progress_line_open_ = true;
  last_shown_ = now;
}

void StatusOutput::CatchUp(Clock::time_point now) {
  if (held_progress_) {
    DrawProgress(*held_progress_, now);
    held_progress_.reset();
  }
  if (unflushed_) {
    out_ << std::flush;
    unflushed_ = false;
    last_shown_ = now;
  }
}

void StatusOutput::Defer() {
  if (!pacer_.joinable()) {
    pacer_ = std::thread(&StatusOutput::RunPacer, this);
  } else {
    wake_.notify_one();
  }
}

void StatusOutput::RunPacer() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!held_progress_ && !unflushed_) {
      wake_.wait(lock);
      continue;
    }
    const Clock::time_point due = *last_shown_ + kind_.pace;
    if (Clock::now() < due) {
      wake_.wait_until(lock, due);
      continue;
    }
    CatchUp(Clock::now());
  }
}

}  // namespace segjoin
