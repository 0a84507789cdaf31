/*
 * Turns the facts the platform reports about a segment's file into a verdict for the series, and
 * gives a reason to show for a file that ends it.
 */
#include "merge/series_rule.h"

namespace segjoin {

SegmentState JudgeSegment(const SegmentFacts& facts) {
  if (!facts.plain_file || facts.being_written || facts.refused_link)
    return SegmentState::kEndsSeries;
  if (facts.size == 0 || facts.size > kMaximumSegmentSize)
    return SegmentState::kEndsSeries;
  // Reached only by a plain, idle, unrefused file of 1 to kMaximumSegmentSize bytes. If it cannot
  // be opened, 200 bytes or more is a read failure and less is a stub.
  if (!facts.opened) {
    return facts.size >= kMinimumSegmentSize ? SegmentState::kUnreadable
                                             : SegmentState::kEndsSeries;
  }
  return SegmentState::kPresent;
}

SeriesEnd SeriesEndOf(const SegmentFacts& facts) {
  // Checked first, so a refused link reports as refused whatever else is set.
  if (facts.refused_link) return SeriesEnd::kRefusedLink;
  if (!facts.exists) return SeriesEnd::kMissing;
  // Windows cannot say what a file that someone writes is.
  if (facts.being_written) return SeriesEnd::kBeingWritten;
  if (!facts.plain_file) return SeriesEnd::kNotAFile;
  if (facts.size > kMaximumSegmentSize) return SeriesEnd::kTooLarge;
  return SeriesEnd::kShort;
}

}  // namespace segjoin
