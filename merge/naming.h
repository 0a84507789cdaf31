// How the job names segment, chunk and output files.
#ifndef SEGJOIN_MERGE_NAMING_H_
#define SEGJOIN_MERGE_NAMING_H_

#include <cstdint>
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

// The folder part of `prefix`, up to and without its last separator; empty
// when the prefix has none.
std::string_view PrefixFolder(std::string_view prefix);

// directory + one separator + name.
std::string JoinPath(std::string_view directory, std::string_view name);

}  // namespace segjoin

#endif  // SEGJOIN_MERGE_NAMING_H_
