/*
 * Formats series numbers and byte counts as short readable text for the command line's listing of
 * series.
 */
#include "cli/series_list.h"

#include <cstdio>
#include <iterator>

#include "merge/naming.h"

namespace segjoin {

std::string DescribeRanges(const std::vector<NumberRange>& ranges,
                           size_t limit) {
  std::string text;
  for (size_t i = 0; i < ranges.size(); ++i) {
    // Reaching `limit` stops the text only when more ranges follow, so with limit 0 any non-empty
    // list gives just ", ...".
    if (i == limit) {
      text += ", ...";
      break;
    }
    if (i > 0) text += ", ";
    text += FormatDecimal(ranges[i].first);
    if (ranges[i].last != ranges[i].first) {
      text += '-';
      text += FormatDecimal(ranges[i].last);
    }
  }
  return text;
}

std::string DescribeSize(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // Divides until the value is under 1024 or the unit is TiB: 3 << 20 gives 3072 KiB, then 3.0
  // MiB.
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

}  // namespace segjoin
