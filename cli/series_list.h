// How the command line describes the series a folder holds (--list and
// its explanations): number ranges and sizes as people read them.
#ifndef SEGJOIN_CLI_SERIES_LIST_H_
#define SEGJOIN_CLI_SERIES_LIST_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "merge/series_finder.h"

namespace segjoin {

// "1, 3-7, 9": the first `limit` ranges, then ", ..." when there are more.
std::string DescribeRanges(const std::vector<NumberRange>& ranges,
                           size_t limit = 8);

// 1234 -> "1234 bytes", 5 << 20 -> "5.0 MiB".
std::string DescribeSize(uint64_t bytes);

}  // namespace segjoin

#endif  // SEGJOIN_CLI_SERIES_LIST_H_
