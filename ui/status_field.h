// How both windows show the job's status texts and tell them to screen
// readers.
#ifndef SEGJOIN_UI_STATUS_FIELD_H_
#define SEGJOIN_UI_STATUS_FIELD_H_

#include <chrono>
#include <optional>
#include <string_view>

namespace segjoin {

// Shown when a click cannot start a job's thread (the system is out of
// threads or memory); the next click tries again.
inline constexpr std::string_view kJobNotStartedText = "无法启动处理，请重试";

// Which end of a text too long for the status field stays in view. A
// progress text changes at its end, where the segment's number is; every
// other text says its verdict first (处理完成, 读取失败：..., 无法逐帧：...),
// and a name cut short behind the verdict still leaves the verdict.
bool StatusShowsItsEnd(std::string_view text);

// When the status field's texts are told to screen readers. A job sets a
// text for every segment, thousands a second, and a listener follows one
// every few seconds at most: the first text of a job is told at once, its
// last as soon as it ends, and in between at most one every kInterval, the
// field's text of that moment, so that no queue of stale texts builds up.
// Where the change event does not carry the text (AT-SPI under Qt 6.4), a
// reader fetches it as the event arrives: each text told stays at least
// kLeastHold before the next replaces it.
class AnnouncementPace {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kInterval = std::chrono::seconds(2);
  static constexpr Clock::duration kLeastHold = std::chrono::milliseconds(500);

  // A job has started: its first text is told at once.
  void StartJob();

  // The field has taken a new text at `now`. True: tell it now. False: it
  // is held, and the field's text is to be told at Due().
  bool TakeText(Clock::time_point now);

  // When the held text is to be told, if one is held.
  std::optional<Clock::time_point> Due() const;

  // Due() may have come: true if the field's text is to be told now.
  bool ReachDue(Clock::time_point now);

  // The job has ended: true if its last text still has to be told now.
  // False: it is told at Due(), unless it was told already.
  bool EndJob(Clock::time_point now);

 private:
  void Tell(Clock::time_point now);
  // How long a text told stays before the next may be told.
  Clock::duration Hold() const { return in_job_ ? kInterval : kLeastHold; }

  bool in_job_ = false;
  bool told_in_job_ = false;
  bool held_ = false;
  Clock::time_point last_told_{};
};

}  // namespace segjoin

#endif  // SEGJOIN_UI_STATUS_FIELD_H_
