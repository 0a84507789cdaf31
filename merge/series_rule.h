// Which files make a series of segments, and which segment ends it.
#ifndef SEGJOIN_MERGE_SERIES_RULE_H_
#define SEGJOIN_MERGE_SERIES_RULE_H_

#include <cstddef>

namespace segjoin {

// Shorter files count as absent: the recorder leaves stubs behind.
inline constexpr size_t kMinimumSegmentSize = 200;

}  // namespace segjoin

#endif  // SEGJOIN_MERGE_SERIES_RULE_H_
