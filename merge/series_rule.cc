#include "merge/series_rule.h"

namespace segjoin {

SegmentState JudgeSegment(const SegmentFacts& facts) {
  if (!facts.plain_file || facts.being_written) return SegmentState::kAbsent;
  if (facts.size == 0 || facts.size > kMaximumSegmentSize)
    return SegmentState::kAbsent;
  if (!facts.opened) {
    return facts.size >= kMinimumSegmentSize ? SegmentState::kUnreadable
                                             : SegmentState::kAbsent;
  }
  return SegmentState::kPresent;
}

}  // namespace segjoin
