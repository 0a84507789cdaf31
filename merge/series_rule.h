// Which file at a segment's name continues the series, decided in one place.
// The platform files (merge/platform.h) only report what the system says
// about the file; this rule decides what it means for the series.
#ifndef SEGJOIN_MERGE_SERIES_RULE_H_
#define SEGJOIN_MERGE_SERIES_RULE_H_

#include <cstddef>
#include <cstdint>

#include "merge/file_system.h"

namespace segjoin {

// Shorter files count as absent: the recorder leaves stubs behind.
inline constexpr size_t kMinimumSegmentSize = 200;
// Larger files count as absent: 2 GiB - 1 is the most any segment holds.
inline constexpr uint64_t kMaximumSegmentSize = (uint64_t{1} << 31) - 1;

// What the system says about the file at a segment's name.
struct SegmentFacts {
  // A file of data on a disk; false when nothing is there, or a folder, a
  // device or a pipe.
  bool plain_file = false;
  uint64_t size = 0;
  // It could be opened for reading.
  bool opened = false;
  // Another program holds it open for writing: the recorder is still at it.
  bool being_written = false;
  // Something is there under the name, of any kind.
  bool exists = false;
  // A symbolic link that is not followed (platform.h's OpenForReading).
  bool refused_link = false;
};

// The series ends at a file that is missing, no plain file, still being
// written, empty or larger than kMaximumSegmentSize. A file that cannot be
// opened for reading (no rights, an I/O error from a worn card) is a read
// failure if it is large enough to count: taking it for the end would drop
// the rest of the recording without a word.
SegmentState JudgeSegment(const SegmentFacts& facts);

// Why the series ends at a file that JudgeSegment() finds absent, for a
// front end that explains it.
SeriesEnd SeriesEndOf(const SegmentFacts& facts);

// Whether the bytes that really arrived from a present segment make one: a
// file may shrink between its open and its read.
inline bool IsLongEnoughForSegment(uint64_t bytes) {
  return bytes >= kMinimumSegmentSize;
}

}  // namespace segjoin

#endif  // SEGJOIN_MERGE_SERIES_RULE_H_
