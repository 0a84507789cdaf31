// The segment series a folder holds, found from the names alone: what
// --list prints, and what the command line's explanations point to when a
// job finds nothing where it was told to look.
#ifndef SEGJOIN_CLI_SERIES_LIST_H_
#define SEGJOIN_CLI_SERIES_LIST_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace segjoin {

// A plain file in the folder whose name ends in ".mp3".
struct FolderFile {
  std::string name;
  uint64_t size = 0;
};

// The plain .mp3 files in `directory` whose names start with `name_prefix`,
// or nothing if it cannot be read. Sizes come from the folder listing where
// the system gives them there; without `sizes`, every size is 0 and no file
// is looked at beyond its name and kind. Other names are neither looked at
// further nor kept: a card may hold a hundred thousand files.
std::optional<std::vector<FolderFile>> ReadFolderFiles(
    const std::string& directory, std::string_view name_prefix = {},
    bool sizes = true);

// One segment of a series.
struct SeriesMember {
  int32_t number = 0;
  uint64_t size = 0;
};

// first..last, both included.
struct NumberRange {
  int32_t first = 0;
  int32_t last = 0;
  bool operator==(const NumberRange&) const = default;
};

struct Series {
  std::string prefix;
  std::vector<SeriesMember> members;  // ascending numbers, at least one

  int32_t first() const { return members.front().number; }
  int32_t last() const { return members.back().number; }
  uint64_t total_size() const;
  // Numbers between first() and last() that have no segment.
  std::vector<NumberRange> Gaps() const;
  // Segments too short to count, where a job ends.
  std::vector<NumberRange> ShortOnes() const;
};

// The segments of exactly `prefix` in `files`: names `prefix` + a plain
// decimal number (no sign, no leading zero) + ".mp3", ascending.
std::vector<SeriesMember> SegmentsOf(const std::vector<FolderFile>& files,
                                     std::string_view prefix);

// Splits every name into a prefix and a number so that each series comes
// out whole, sorted by prefix. A name such as "2023-05-201846011.mp3" can
// be split in several places; the prefix whose numbers most often follow
// one another, with the fewest breaks, wins, and among equals the longest.
std::vector<Series> FindSeries(const std::vector<FolderFile>& files);

// The series that holds the file `name`, if any.
const Series* SeriesHolding(const std::vector<Series>& series,
                            std::string_view name);

// "1, 3-7, 9": the first `limit` ranges, then ", ..." when there are more.
std::string DescribeRanges(const std::vector<NumberRange>& ranges,
                           size_t limit = 8);

// 1234 -> "1234 bytes", 5 << 20 -> "5.0 MiB".
std::string DescribeSize(uint64_t bytes);

}  // namespace segjoin

#endif  // SEGJOIN_CLI_SERIES_LIST_H_
