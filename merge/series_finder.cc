#include "merge/series_finder.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "merge/naming.h"
#include "merge/series_rule.h"

namespace segjoin {
namespace {

// The largest number a segment name can carry: the job counts in 32 bits.
constexpr size_t kMostDigits = 10;

// `digits` as a segment number, if it is one the job would form: a plain
// decimal without a leading zero, within 32 bits.
std::optional<int32_t> SegmentNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > kMostDigits) return std::nullopt;
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(value);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A name that may be a segment: its stem is `root` followed by `digits`,
// and a series' prefix is `root` and a first part of `digits`.
struct Candidate {
  std::string_view root;
  std::string_view digits;
  size_t file;  // index into the files
};

// What a split costs: each series one unit; each break in its numbers one
// more, and a quarter for each digit of the jump; a first number above 1
// one more, and a quarter for each of its digits. A recording counts up
// from 1 in small steps: two recordings read as one series under a shorter
// prefix start late and jump far, which costs more than the series saved,
// even where both recordings have lost their first segments. And "p1" 5
// wins over "p" 15 read from the same name, though not by enough to be sure.
constexpr int64_t kUnit = 100;
constexpr int64_t kPerDigit = 25;
constexpr int64_t kImpossible = std::numeric_limits<int64_t>::max() / 4;

int64_t Digits(int64_t value) {
  int64_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

int64_t SeriesCost(const std::vector<int32_t>& sorted_numbers) {
  int64_t cost = kUnit;
  for (size_t i = 1; i < sorted_numbers.size(); ++i) {
    const int64_t jump =
        int64_t{sorted_numbers[i]} - int64_t{sorted_numbers[i - 1]};
    if (jump != 1) cost += kUnit + kPerDigit * Digits(jump);
  }
  const int32_t first = sorted_numbers.front();
  if (first > 1) cost += kUnit + kPerDigit * Digits(first);
  return cost;
}

// One series of a split: the candidates [begin, end) read with a prefix of
// `root` + the first `depth` digits.
struct Part {
  size_t begin;
  size_t end;
  size_t depth;
  std::vector<std::string> other_reading;
};

struct Split {
  int64_t cost = kImpossible;
  std::vector<Part> parts;
};

class Splitter {
 public:
  explicit Splitter(const std::vector<Candidate>& names) : names_(names) {}

  // The cheapest split of the names [begin, end), which share `root` and
  // the first `depth` digits, into series whose prefixes extend that.
  Split Solve(size_t begin, size_t end, size_t depth) const {
    // Sorted, so the names that end here come first: they need a shorter
    // prefix, which only a caller further up can give.
    if (names_[begin].digits.size() == depth) return {};
    Split whole;
    if (const std::optional<int64_t> cost = WholeCost(begin, end, depth))
      whole = {*cost, {{begin, end, depth, {}}}};
    // Or one split below each next digit.
    Split below{0, {}};
    for (size_t from = begin; from < end && below.cost < kImpossible;) {
      const char digit = names_[from].digits[depth];
      size_t to = from + 1;
      while (to < end && names_[to].digits[depth] == digit) ++to;
      Split part = Solve(from, to, depth + 1);
      below.cost = std::min(kImpossible, below.cost + part.cost);
      for (Part& one : part.parts) below.parts.push_back(std::move(one));
      from = to;
    }
    if (below.cost >= kImpossible) return whole;
    if (whole.cost >= kImpossible) return below;
    Split& chosen = whole.cost <= below.cost ? whole : below;
    const Split& other = whole.cost <= below.cost ? below : whole;
    // The same names read as one series with a shorter or a longer prefix,
    // less than a unit apart: only the digits of numbers tell them apart,
    // a guess which the series owns up to. (Several series merged into one
    // always cost a break each.)
    if (whole.parts.size() == 1 && below.parts.size() == 1 &&
        other.cost - chosen.cost < kUnit) {
      for (Part& part : chosen.parts) {
        // The nearest other split is the one worth naming.
        if (!part.other_reading.empty()) continue;
        for (const Part& alternative : other.parts)
          part.other_reading.push_back(PrefixOf(alternative));
      }
    }
    return std::move(chosen);
  }

  std::string PrefixOf(const Part& part) const {
    const Candidate& name = names_[part.begin];
    std::string prefix(name.root);
    prefix += name.digits.substr(0, part.depth);
    return prefix;
  }

  int32_t NumberOf(size_t index, size_t depth) const {
    return *SegmentNumber(names_[index].digits.substr(depth));
  }

 private:
  // The cost of the names [begin, end) as one series, if each of them reads
  // as a number after the first `depth` digits.
  std::optional<int64_t> WholeCost(size_t begin, size_t end,
                                   size_t depth) const {
    std::vector<int32_t> numbers;
    numbers.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) {
      const std::optional<int32_t> number =
          SegmentNumber(names_[i].digits.substr(depth));
      if (!number) return std::nullopt;
      numbers.push_back(*number);
    }
    std::sort(numbers.begin(), numbers.end());
    return SeriesCost(numbers);
  }

  const std::vector<Candidate>& names_;
};

bool IsCopyOrSidecar(std::string_view name) {
  // AppleDouble files hold a Mac's metadata for the file of the same name.
  return name.starts_with("._");
}

}  // namespace

uint64_t Series::total_size() const {
  uint64_t total = 0;
  for (const SeriesMember& member : members) total += member.size;
  return total;
}

std::string Series::NameOf(const SeriesMember& member) const {
  std::string name = prefix;
  name += FormatDecimal(member.number);
  name += member.ending;
  return name;
}

std::vector<NumberRange> Series::Gaps() const {
  std::vector<NumberRange> gaps;
  for (size_t i = 1; i < members.size(); ++i) {
    if (members[i].number - members[i - 1].number > 1)
      gaps.push_back({members[i - 1].number + 1, members[i].number - 1});
  }
  return gaps;
}

std::vector<NumberRange> Series::ShortOnes() const {
  std::vector<NumberRange> short_ones;
  for (const SeriesMember& member : members) {
    if (member.size >= kMinimumSegmentSize) continue;
    if (!short_ones.empty() && short_ones.back().last + 1 == member.number) {
      short_ones.back().last = member.number;
    } else {
      short_ones.push_back({member.number, member.number});
    }
  }
  return short_ones;
}

FolderFilter SegmentFilter(std::string_view name_prefix, bool details) {
  return {name_prefix, kExtension, details};
}

std::vector<SeriesMember> SegmentsOf(const std::vector<FolderEntry>& files,
                                     std::string_view prefix) {
  std::vector<SeriesMember> members;
  for (const FolderEntry& file : files) {
    const std::optional<std::string_view> stem = SegmentStem(file.name);
    if (!stem || !stem->starts_with(prefix)) continue;
    if (const auto number = SegmentNumber(stem->substr(prefix.size())))
      members.push_back(
          {*number, file.size, file.modified, file.name.substr(stem->size())});
  }
  std::stable_sort(members.begin(), members.end(),
                   [](const SeriesMember& a, const SeriesMember& b) {
                     return a.number < b.number;
                   });
  // Case twins: one name per number.
  members.erase(std::unique(members.begin(), members.end(),
                            [](const SeriesMember& a, const SeriesMember& b) {
                              return a.number == b.number;
                            }),
                members.end());
  return members;
}

std::vector<Series> FindSeries(const std::vector<FolderEntry>& files) {
  std::vector<Candidate> names;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::optional<std::string_view> stem = SegmentStem(files[i].name);
    if (!stem || IsCopyOrSidecar(files[i].name)) continue;
    // Earlier chunk files are the job's, not a recording.
    if (PrefixNamePartNamesChunks(*stem)) continue;
    size_t digits = 0;
    while (digits < stem->size() && IsDigit((*stem)[stem->size() - 1 - digits]))
      ++digits;
    if (digits == 0) continue;  // copies ("p1 (1)"), outputs, other names
    names.push_back({stem->substr(0, stem->size() - digits),
                     stem->substr(stem->size() - digits), i});
  }
  std::stable_sort(
      names.begin(), names.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.root, a.digits) < std::tie(b.root, b.digits);
      });
  // Names that differ only in the case of the ending: the first one stands
  // for the segment, the others are noted beside it.
  std::vector<std::vector<std::string>> twins(files.size());
  {
    std::vector<Candidate> unique;
    for (const Candidate& name : names) {
      if (!unique.empty() && unique.back().root == name.root &&
          unique.back().digits == name.digits) {
        twins[unique.back().file].push_back(files[name.file].name);
      } else {
        unique.push_back(name);
      }
    }
    names = std::move(unique);
  }

  const Splitter splitter(names);
  std::vector<Series> found;
  for (size_t begin = 0; begin < names.size();) {
    size_t end = begin + 1;
    while (end < names.size() && names[end].root == names[begin].root) ++end;
    Split split = splitter.Solve(begin, end, 0);
    if (split.cost >= kImpossible) {
      // No split explains them all (a name that is the start of another
      // eleven digits longer): each one as its own series then.
      split.parts.clear();
      for (size_t i = begin; i < end; ++i) {
        Split alone = splitter.Solve(i, i + 1, 0);
        for (Part& part : alone.parts) split.parts.push_back(std::move(part));
      }
    }
    for (const Part& part : split.parts) {
      Series series{splitter.PrefixOf(part), {}, part.other_reading, {}};
      for (size_t i = part.begin; i < part.end; ++i) {
        const FolderEntry& file = files[names[i].file];
        const size_t stem_size = names[i].root.size() + names[i].digits.size();
        series.members.push_back({splitter.NumberOf(i, part.depth), file.size,
                                  file.modified, file.name.substr(stem_size)});
        for (std::string& twin : twins[names[i].file])
          series.case_twins.push_back(std::move(twin));
      }
      std::sort(series.members.begin(), series.members.end(),
                [](const SeriesMember& a, const SeriesMember& b) {
                  return a.number < b.number;
                });
      found.push_back(std::move(series));
    }
    begin = end;
  }
  std::sort(found.begin(), found.end(), [](const Series& a, const Series& b) {
    return a.prefix < b.prefix;
  });
  return found;
}

const Series* SeriesHolding(const std::vector<Series>& series,
                            std::string_view name) {
  const std::optional<std::string_view> stem = SegmentStem(name);
  if (!stem) return nullptr;
  for (const Series& one : series) {
    if (!stem->starts_with(one.prefix)) continue;
    const auto number = SegmentNumber(stem->substr(one.prefix.size()));
    if (!number) continue;
    for (const SeriesMember& member : one.members)
      if (member.number == *number) return &one;
  }
  return nullptr;
}

std::optional<Series> SeriesOfNumberInPrefix(FileSystem& file_system,
                                             const std::string& directory,
                                             std::string_view prefix) {
  const PrefixParts parts = SplitPrefix(prefix);
  if (parts.name_prefix.empty() || !IsDigit(parts.name_prefix.back()))
    return std::nullopt;
  const std::string folder =
      parts.folder.empty() ? directory : JoinPath(directory, parts.folder);
  std::string name(parts.name_prefix);
  name += kExtension;
  // The recorder's own prefixes end in digits: only a file of that very
  // name is worth reading the whole folder for.
  const OpenedSegment file = file_system.OpenSegment(JoinPath(folder, name));
  if (file.state == SegmentState::kEndsSeries &&
      (file.end == SeriesEnd::kMissing || file.end == SeriesEnd::kNotAFile))
    return std::nullopt;
  const std::optional<std::vector<FolderEntry>> files =
      file_system.ListFolder(folder, SegmentFilter(), nullptr);
  if (!files) return std::nullopt;
  const std::vector<Series> series = FindSeries(*files);
  const Series* holding = SeriesHolding(series, name);
  if (holding == nullptr || holding->prefix == parts.name_prefix)
    return std::nullopt;
  return *holding;
}

}  // namespace segjoin
