// The first segment's ID3v2 tag, carried to the front of the clean join
// without its length frame (TLEN, or TLE in version 2.2), which gives the
// first segment's length only and which some readers believe over the
// stream. The tag keeps its layout: version, unsynchronisation, extended
// header (with its CRC taken anew) and footer.
#ifndef SEGJOIN_MERGE_CLEAN_JOIN_TAG_H_
#define SEGJOIN_MERGE_CLEAN_JOIN_TAG_H_

#include <cstdint>
#include <string>

#include "merge/clean_join.h"
#include "merge/file_system.h"

namespace segjoin {

enum class TagCopy {
  kCopied,
  kLeftOut,  // nothing written; `why` says why the tag cannot be kept
  kReadFailed,
  kWriteFailed,
};

// Appends the ID3v2 tag at the start of `segment`, `tag_size` bytes with its
// footer, to `sink`. Reads the tag twice: once to find the frames and take
// the CRC, once to copy, so that nothing is written for a tag left out.
// Memory stays at two small buffers whatever the tag's size.
TagCopy CopyId3v2WithoutLength(SegmentFile& segment, uint64_t tag_size,
                               ByteSink& sink, std::string* why);

// CRC-32 as ID3v2 takes it (ISO 3309, the one zip uses), continued from
// `crc`.
uint32_t Crc32(uint32_t crc, const unsigned char* data, size_t size);

}  // namespace segjoin

#endif  // SEGJOIN_MERGE_CLEAN_JOIN_TAG_H_
