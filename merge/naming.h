// How the job names segment, chunk and output files.
#ifndef SEGJOIN_MERGE_NAMING_H_
#define SEGJOIN_MERGE_NAMING_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace segjoin {

inline constexpr std::string_view kExtension = ".mp3";
inline constexpr std::string_view kOutputStem = "合成音频";
inline constexpr std::string_view kOutputFileName = "合成音频.mp3";

// Plain decimal: a leading "-" when negative, no "+", no padding.
std::string FormatDecimal(int32_t value);

// prefix + decimal(number) + ".mp3"; the number follows the prefix directly.
std::string SegmentFileName(std::string_view prefix, int32_t number);

// "合成音频" + decimal(number) + ".mp3".
std::string ChunkFileName(int32_t number);

// A hidden name for data on its way to a chunk or the output, unique for
// the process, a per-process counter and a clock reading, so that two jobs or
// two programs never share one.
std::string StagingFileName(unsigned long process_id, unsigned counter,
                            unsigned long clock);

// How every name that StagingFileName() gives begins.
std::string StagingFileNamePrefix();

// Whether `name` is one that StagingFileName() gives.
bool IsStagingFileName(std::string_view name);

// The name a staging file has while it is being created, before it is
// marked as a live job's: its staging name (or path) with this added, which
// IsStagingFileName() never matches.
inline constexpr std::string_view kUnmarkedStagingSuffix = ".new";
std::string UnmarkedStagingName(std::string_view staging_name);

// Whether `name` is one that UnmarkedStagingName() gives.
bool IsUnmarkedStagingName(std::string_view name);

// Whether segment names formed from `prefix` land on the chunk files'
// names when the prefix's folder is the run directory: its last part is
// "合成音频" followed by nothing but digits.
bool PrefixNamePartNamesChunks(std::string_view prefix);

// A prefix as the user types it, split at its last separator: the folder
// the segments lie in (relative to the run directory unless rooted) and the
// names' own prefix. The folder is empty when the prefix has none, and
// keeps its separator when it is a root ("/", "C:\"), else goes without it.
struct PrefixParts {
  std::string_view folder;
  std::string_view name_prefix;
};
PrefixParts SplitPrefix(std::string_view prefix);

// Whether `path` starts from a root: "/x", and on Windows "C:\x", "\x".
bool IsRootedPath(std::string_view path);

// Whether `name` ends in `ending`, the ASCII letters in any case.
bool EndsWithIgnoringCase(std::string_view name, std::string_view ending);

// `name` without its ".mp3" in any case ("p1" of "p1.MP3"), or nothing for
// other names: recorders and FAT cards write ".MP3" as often as ".mp3".
std::optional<std::string_view> SegmentStem(std::string_view name);

// The file that joining the whole recording `prefix` makes beside its
// segments: "PREFIX_合成音频.mp3". No segment name is one (those end in a
// digit before the ending), and neither the fixed output nor a chunk file
// is one, however empty the prefix.
std::string RecordingOutputName(std::string_view prefix);

// directory + one separator + name.
std::string JoinPath(std::string_view directory, std::string_view name);

}  // namespace segjoin

#endif  // SEGJOIN_MERGE_NAMING_H_
