// The recordings a folder holds, found from the names alone: what the
// command line's --list and --all work from, and what its explanations
// point to when a job finds nothing where it was told to look.
#ifndef SEGJOIN_MERGE_SERIES_FINDER_H_
#define SEGJOIN_MERGE_SERIES_FINDER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merge/file_system.h"

namespace segjoin {

// One segment of a series.
struct SeriesMember {
  int32_t number = 0;
  uint64_t size = 0;
  int64_t modified = 0;
  // ".mp3" as the name spells it: ".MP3" on many cards.
  std::string ending;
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
  // The prefixes of another split of the same names that explains them
  // nearly as well; empty when the split is clear. Joining would be a guess.
  std::vector<std::string> other_reading;
  // Names beside a member's that differ from it only in the case of the
  // ending ("p1.mp3" beside "p1.MP3"): which one is the segment is unknown.
  std::vector<std::string> case_twins;

  int32_t first() const { return members.front().number; }
  int32_t last() const { return members.back().number; }
  uint64_t total_size() const;
  // The file name of `member`, as it is on the disk.
  std::string NameOf(const SeriesMember& member) const;
  // Numbers between first() and last() that have no segment.
  std::vector<NumberRange> Gaps() const;
  // Segments too short to count, where a job ends.
  std::vector<NumberRange> ShortOnes() const;
};

// The folder listing the finder needs: plain files ending in ".mp3" in any
// case, with sizes and times unless `details` is false.
FolderFilter SegmentFilter(std::string_view name_prefix = {},
                           bool details = true);

// The segments of exactly `prefix` in `files`: names `prefix` + a plain
// decimal number (no sign, no leading zero) + ".mp3" in any case, ascending.
// Of two names that differ only in the case of the ending, the first listed.
std::vector<SeriesMember> SegmentsOf(const std::vector<FolderEntry>& files,
                                     std::string_view prefix);

// Splits the names into recordings, sorted by prefix. A name such as
// "2024-03-010815021.mp3" can be split in several places; the split chosen
// explains every name at the least cost, where each series costs one, and
// one more for each break in its numbers and for a first number above 1,
// and a little for each digit of the jump or the number: a recording counts
// up from 1 in small steps.
// Only splits in which no series' prefix is the start of another's are
// weighed, as a recorder writes every prefix of one length. Where another
// split costs less than one unit more, as when a recording's first segments
// are gone, the series say so (other_reading).
//
// Not segments: names not ending in ".mp3", AppleDouble files ("._*"),
// copies ("NAME (1).mp3"), earlier chunk files ("合成音频2.mp3"), outputs.
std::vector<Series> FindSeries(const std::vector<FolderEntry>& files);

// The series that holds the file `name`, if any.
const Series* SeriesHolding(const std::vector<Series>& series,
                            std::string_view name);

// Shown when a window refuses a prefix that ends in a segment's number.
inline constexpr std::string_view kNumberInPrefixText = "前缀已含序号，请修改";

// A prefix that already ends in a segment's number, with that very file in
// its folder, as when the first file's name is typed whole
// ("2023-05-201846011" for "2023-05-201846011.mp3"): the series the file
// belongs to, under its own, shorter prefix. A job would join some other
// part of that recording, and replace the output with it. `prefix` may hold
// a folder, taken under `directory`.
std::optional<Series> SeriesOfNumberInPrefix(FileSystem& file_system,
                                             const std::string& directory,
                                             std::string_view prefix);

}  // namespace segjoin

#endif  // SEGJOIN_MERGE_SERIES_FINDER_H_
