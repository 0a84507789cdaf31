#include "cli/series_list.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <queue>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "merge/naming.h"
#include "merge/series_rule.h"

namespace segjoin {
namespace {

// The largest number a segment name can carry: the job counts in 32 bits.
constexpr int kMostDigits = 10;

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
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

// The name without ".mp3", or nothing for other names.
std::optional<std::string_view> Stem(std::string_view name) {
  if (name.size() < kExtension.size() ||
      name.substr(name.size() - kExtension.size()) != kExtension)
    return std::nullopt;
  return name.substr(0, name.size() - kExtension.size());
}

// One way to read a name: as segment `number` of some prefix.
struct Reading {
  int32_t number;
  size_t file;  // index into the files
};

// How well the readings of one prefix whose files nobody has taken yet
// make a series: each number that follows the one before counts for it, and
// each break in the numbers after the first against it. A prefix cut short
// by a digit reads one series as several runs (11-19, 110-112) or two
// recordings as one broken series; a gap costs the true prefix one break.
int64_t SeriesScore(std::vector<Reading>& readings,
                    const std::vector<bool>& taken) {
  std::erase_if(readings, [&](const Reading& r) { return taken[r.file]; });
  std::sort(
      readings.begin(), readings.end(),
      [](const Reading& a, const Reading& b) { return a.number < b.number; });
  int64_t score = 0;
  for (size_t i = 1; i < readings.size(); ++i)
    score += readings[i].number == readings[i - 1].number + 1 ? 1 : -1;
  return score;
}

}  // namespace

std::optional<std::vector<FolderFile>> ReadFolderFiles(
    const std::string& directory, std::string_view name_prefix, bool sizes) {
  // From UTF-8 explicitly: on Windows a plain std::string would be read in
  // the ANSI code page.
  const std::filesystem::path path(
      std::u8string(directory.begin(), directory.end()));
  std::error_code error;
  std::filesystem::directory_iterator entries(path, error);
  if (error) return std::nullopt;
  std::vector<FolderFile> files;
  for (const std::filesystem::directory_entry& entry : entries) {
    const std::u8string name = entry.path().filename().u8string();
    FolderFile file{std::string(name.begin(), name.end()), 0};
    if (!Stem(file.name) || !file.name.starts_with(name_prefix)) continue;
    std::error_code entry_error;
    if (!entry.is_regular_file(entry_error)) continue;
    if (sizes) {
      file.size = entry.file_size(entry_error);
      if (entry_error) continue;
    }
    files.push_back(std::move(file));
  }
  return files;
}

uint64_t Series::total_size() const {
  uint64_t total = 0;
  for (const SeriesMember& member : members) total += member.size;
  return total;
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

std::vector<SeriesMember> SegmentsOf(const std::vector<FolderFile>& files,
                                     std::string_view prefix) {
  std::vector<SeriesMember> members;
  for (const FolderFile& file : files) {
    const std::optional<std::string_view> stem = Stem(file.name);
    if (!stem || stem->size() <= prefix.size() ||
        stem->substr(0, prefix.size()) != prefix)
      continue;
    if (const auto number = SegmentNumber(stem->substr(prefix.size())))
      members.push_back({*number, file.size});
  }
  std::sort(members.begin(), members.end(),
            [](const SeriesMember& a, const SeriesMember& b) {
              return a.number < b.number;
            });
  return members;
}

std::vector<Series> FindSeries(const std::vector<FolderFile>& files) {
  // Every way of reading every name, by prefix.
  std::unordered_map<std::string, std::vector<Reading>> readings;
  for (size_t i = 0; i < files.size(); ++i) {
    // Only names that end in ".mp3" can be segments.
    const std::optional<std::string_view> name_stem = Stem(files[i].name);
    if (!name_stem) continue;
    const std::string_view stem = *name_stem;
    for (size_t digits = 1;
         digits <= std::min<size_t>(kMostDigits, stem.size()); ++digits) {
      const std::string_view tail = stem.substr(stem.size() - digits);
      if (tail.front() < '0' || tail.front() > '9') break;
      if (const auto number = SegmentNumber(tail))
        readings[std::string(stem.substr(0, stem.size() - digits))].push_back(
            {*number, i});
    }
  }

  // The prefix with the best score takes its files first, then the next
  // best of what is left. A score counted again once others took files is
  // put back in line unless it is still the best.
  using Candidate = std::tuple<int64_t, size_t, std::string>;  // score, length
  std::priority_queue<Candidate> queue;
  std::vector<bool> taken(files.size(), false);
  for (auto& [prefix, list] : readings)
    queue.emplace(SeriesScore(list, taken), prefix.size(), prefix);
  std::vector<Series> found;
  while (!queue.empty()) {
    auto [score, length, prefix] = queue.top();
    queue.pop();
    std::vector<Reading>& list = readings[prefix];
    const int64_t now = SeriesScore(list, taken);
    if (list.empty()) continue;
    if (now < score) {
      queue.emplace(now, length, std::move(prefix));
      continue;
    }
    Series series{prefix, {}};
    for (const Reading& reading : list) {
      taken[reading.file] = true;
      series.members.push_back({reading.number, files[reading.file].size});
    }
    found.push_back(std::move(series));
  }
  std::sort(found.begin(), found.end(), [](const Series& a, const Series& b) {
    return a.prefix < b.prefix;
  });
  return found;
}

const Series* SeriesHolding(const std::vector<Series>& series,
                            std::string_view name) {
  const std::optional<std::string_view> stem = Stem(name);
  if (!stem) return nullptr;
  for (const Series& one : series) {
    if (stem->substr(0, one.prefix.size()) != one.prefix) continue;
    const auto number = SegmentNumber(stem->substr(one.prefix.size()));
    if (!number) continue;
    for (const SeriesMember& member : one.members)
      if (member.number == *number) return &one;
  }
  return nullptr;
}

std::string DescribeRanges(const std::vector<NumberRange>& ranges,
                           size_t limit) {
  std::string text;
  for (size_t i = 0; i < ranges.size(); ++i) {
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
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

}  // namespace segjoin
