/*
 * Builds and recognizes the file names a join works with: segment names from a user prefix plus a
 * number, chunk names from kOutputStem plus a number, dot-prefixed staging names ending in ".part"
 * with their ".new" variants, and per-recording output names. It also splits a user prefix into
 * folder and name part, and tests whether a path is rooted using rules chosen by kPathSeparator.
 * Each function is pure string work on its arguments. The staging predicates rebuild
 * StagingFileNamePrefix() on every call, so the code that creates staging names and the code that
 * recognizes them share one definition.
 */
#include "merge/naming.h"

#include "merge/platform.h"

namespace segjoin {

namespace {

constexpr std::string_view kStagingSuffix = ".part";

// Both separators count on Windows; "/" is the only one elsewhere.
size_t LastSeparator(std::string_view path) {
  // A Windows path may mix both separators, so both are searched there; on POSIX a backslash is an
  // ordinary file-name character.
  return path.find_last_of(kPathSeparator == '/' ? std::string_view("/")
                                                 : std::string_view("/\\"));
}

}  // namespace

// The leading dot makes staging files dot-files, which POSIX listings hide by default; the '-'
// ends the prefix before the process id.
std::string StagingFileNamePrefix() {
  std::string prefix(".");
  prefix += kOutputStem;
  prefix += '-';
  return prefix;
}

// std::to_string covers the whole int32_t range, so INT32_MIN gives "-2147483648".
std::string FormatDecimal(int32_t value) { return std::to_string(value); }

std::string SegmentFileName(std::string_view prefix, int32_t number) {
  std::string name(prefix);
  name += FormatDecimal(number);
  name += kExtension;
  return name;
}

// Same shape as SegmentFileName(kOutputStem, number), which is why PrefixNamePartNamesChunks()
// looks for such prefixes.
std::string ChunkFileName(int32_t number) {
  std::string name(kOutputStem);
  name += FormatDecimal(number);
  name += kExtension;
  return name;
}

std::string StagingFileName(unsigned long process_id, unsigned counter,
                            unsigned long clock) {
  std::string name = StagingFileNamePrefix();
  name += std::to_string(process_id);
  name += '-';
  name += std::to_string(counter);
  name += '-';
  // Only the last six decimal digits of the clock are kept, so 1234567890 gives "567890" and that
  // field is never longer than six digits.
  name += std::to_string(clock % 1000000);
  name += kStagingSuffix;
  return name;
}

bool IsStagingFileName(std::string_view name) {
  const std::string prefix = StagingFileNamePrefix();
  // The strict '>' demands at least one character between the prefix and ".part", so the bare
  // prefix followed by the suffix is not a staging name.
  return name.size() > prefix.size() + kStagingSuffix.size() &&
         name.substr(0, prefix.size()) == prefix &&
         name.substr(name.size() - kStagingSuffix.size()) == kStagingSuffix;
}

std::string UnmarkedStagingName(std::string_view staging_name) {
  std::string name(staging_name);
  name += kUnmarkedStagingSuffix;
  return name;
}

bool IsUnmarkedStagingName(std::string_view name) {
  // Strips ".new" and requires the rest to be a staging name, so an arbitrary file ending in
  // ".new" is not matched.
  return name.size() > kUnmarkedStagingSuffix.size() &&
         name.substr(name.size() - kUnmarkedStagingSuffix.size()) ==
             kUnmarkedStagingSuffix &&
         IsStagingFileName(
             name.substr(0, name.size() - kUnmarkedStagingSuffix.size()));
}

bool PrefixNamePartNamesChunks(std::string_view prefix) {
  const size_t separator = LastSeparator(prefix);
  std::string_view name_part = separator == std::string_view::npos
                                   ? prefix
                                   : prefix.substr(separator + 1);
  // substr() clamps to the name part's length, so a name part shorter than the stem simply
  // compares unequal.
  if (name_part.substr(0, kOutputStem.size()) != kOutputStem) return false;
  name_part.remove_prefix(kOutputStem.size());
  // An empty remainder also passes: a name part equal to kOutputStem gives kOutputStem+N+".mp3",
  // exactly ChunkFileName(N). Digits collide too: a trailing "1" with number 2 gives chunk 12.
  return name_part.find_first_not_of("0123456789") == std::string_view::npos;
}

PrefixParts SplitPrefix(std::string_view prefix) {
  const size_t separator = LastSeparator(prefix);
  // With no separator, the whole prefix is the name prefix and the folder is empty.
  if (separator == std::string_view::npos) return {{}, prefix};
  const std::string_view name_prefix = prefix.substr(separator + 1);
  const std::string_view with_separator = prefix.substr(0, separator + 1);
  // A root is a folder only with its separator: "C:" alone is the current
  // folder of drive C.
  if (IsRootedPath(with_separator) &&
      !IsRootedPath(prefix.substr(0, separator)))
    return {with_separator, name_prefix};
  return {prefix.substr(0, separator), name_prefix};
}

bool IsRootedPath(std::string_view path) {
  if (path.starts_with('/')) return true;
  if (kPathSeparator == '/') return false;
  // The drive form needs a separator at index 2, so "C:" or "C:x" is not rooted.
  const bool drive = path.size() >= 3 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') ||
                      (path[0] >= 'a' && path[0] <= 'z')) &&
                     (path[2] == '\\' || path[2] == '/');
  return drive || path.starts_with('\\');
}

bool EndsWithIgnoringCase(std::string_view name, std::string_view ending) {
  if (name.size() < ending.size()) return false;
  const std::string_view tail = name.substr(name.size() - ending.size());
  for (size_t i = 0; i < ending.size(); ++i) {
    // Only ASCII A–Z are folded; every other byte, including those of UTF-8 multi-byte characters,
    // must match exactly.
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(tail[i]) != lower(ending[i])) return false;
  }
  return true;
}

std::optional<std::string_view> SegmentStem(std::string_view name) {
  if (!EndsWithIgnoringCase(name, kExtension)) return std::nullopt;
  // The view points into `name`, so it stays valid only while the caller's string lives.
  return name.substr(0, name.size() - kExtension.size());
}

// For example, "p" gives "p_" followed by kOutputFileName.
std::string RecordingOutputName(std::string_view prefix) {
  std::string name(prefix);
  name += '_';
  name += kOutputFileName;
  return name;
}

// An empty directory gives the separator followed by the name, which on POSIX is the root,
// matching the "" that RunDirectory() returns for a program in "/".
std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  path += kPathSeparator;
  path += name;
  return path;
}

}  // namespace segjoin
