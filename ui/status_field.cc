#include "ui/status_field.h"

#include "merge/merge_job.h"

namespace segjoin {

bool StatusShowsItsEnd(std::string_view text) {
  return text.starts_with(kProgressTextPrefix);
}

void AnnouncementPace::StartJob() {
  // A last text still held is old news: the new job's first text is told.
  in_job_ = true;
  told_in_job_ = false;
  held_ = false;
}

bool AnnouncementPace::TakeText(Clock::time_point now) {
  // Outside a job (a click that started none) a text waits only for the
  // one before to have been heard.
  if (!told_in_job_ || now - last_told_ >= Hold()) {
    Tell(now);
    return true;
  }
  held_ = true;
  return false;
}

std::optional<AnnouncementPace::Clock::time_point> AnnouncementPace::Due()
    const {
  if (!held_) return std::nullopt;
  return last_told_ + Hold();
}

bool AnnouncementPace::ReachDue(Clock::time_point now) {
  if (!held_ || now < last_told_ + Hold()) return false;
  Tell(now);
  return true;
}

bool AnnouncementPace::EndJob(Clock::time_point now) {
  in_job_ = false;
  // The last text need not wait for the interval, only for the one before
  // to have been heard.
  return ReachDue(now);
}

void AnnouncementPace::Tell(Clock::time_point now) {
  told_in_job_ = true;
  held_ = false;
  last_told_ = now;
}

}  // namespace segjoin
