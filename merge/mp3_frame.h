// What the clean join needs to know about MPEG audio data: frame headers,
// the tags that recorders and taggers put around the frames, and the info
// frame (Xing/Info, LAME extension) that tells readers the stream's length.
// Everything here works on bytes in memory; reading them is the caller's job.
#ifndef SEGJOIN_MERGE_MP3_FRAME_H_
#define SEGJOIN_MERGE_MP3_FRAME_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace segjoin {

enum class MpegVersion { k1, k2, k25 };
enum class ChannelMode { kStereo, kJointStereo, kDualChannel, kMono };

// A frame header's 32 bits, decoded.
struct FrameHeader {
  static constexpr size_t kSize = 4;

  uint32_t bits = 0;
  MpegVersion version = MpegVersion::k1;
  int layer = 3;
  int bitrate_index = 0;
  int bitrate_kbps = 0;  // 0 for a free-format frame
  int sample_rate = 0;
  bool padded = false;
  bool has_crc = false;  // two CRC bytes follow the header
  ChannelMode channel_mode = ChannelMode::kStereo;
  size_t length = 0;          // the whole frame in bytes; 0 for free format
  int samples = 0;            // per channel
  size_t side_info_size = 0;  // Layer III only

  int channels() const { return channel_mode == ChannelMode::kMono ? 1 : 2; }
  bool free_format() const { return bitrate_index == 0; }
  // Where the side information ends: an info frame's tag sits here.
  size_t side_info_end() const {
    return kSize + (has_crc ? 2 : 0) + side_info_size;
  }
};

// Decodes the four bytes at `bytes`; nothing when they are no frame header
// (no sync word, or a reserved version, layer, bitrate, rate or emphasis).
std::optional<FrameHeader> ParseFrameHeader(const unsigned char* bytes);

// Whether two frames can stand in one stream: the same version, layer,
// sample rate and channel count.
bool SameStream(const FrameHeader& a, const FrameHeader& b);

std::string_view VersionName(MpegVersion version);

// CRC-16/ARC (reflected polynomial 0x8005, start 0), continued from `crc`.
uint16_t Crc16(uint16_t crc, const unsigned char* data, size_t size);

// The CRC of A followed by B, from the CRC of each and B's size.
uint16_t Crc16Combine(uint16_t first, uint16_t second, uint64_t second_size);

// ---- Tags ----

inline constexpr size_t kId3v2HeaderSize = 10;

// The whole size of the ID3v2 tag whose header is at `bytes` (10 bytes),
// footer included; 0 when there is none.
uint64_t Id3v2TagSize(const unsigned char* bytes);

// An APEv2 tag that starts with its header (`bytes`, 32 bytes): its whole
// size, 0 when there is none.
uint64_t ApeTagSizeFromHeader(const unsigned char* bytes);

// The last bytes before a point in a file, at most this many, are enough to
// recognise a tag that ends there.
inline constexpr size_t kTrailingTagProbeSize = 128;

// A tag that ends where the probed bytes end. `start_marker`, when not
// empty, must stand at the tag's first byte for the tag to be real: the end
// alone does not prove it.
struct TrailingTag {
  uint64_t size = 0;
  std::string_view start_marker;
};

// Looks at `tail`, the last `size` bytes before the end (at most
// kTrailingTagProbeSize), for an ID3v1, APEv2, Lyrics3v2 or appended ID3v2
// tag ending there. `room` is how many bytes there are before the end in
// all; a tag claiming more is not taken.
std::optional<TrailingTag> FindTrailingTag(const unsigned char* tail,
                                           size_t size, uint64_t room);

// ---- Info frames ----

enum class InfoKind { kXing, kInfo, kVbri };

// The LAME extension after the Xing fields.
inline constexpr size_t kLameExtensionSize = 36;

struct InfoFrameContent {
  InfoKind kind = InfoKind::kXing;
  std::optional<uint32_t> quality;
  // Where the LAME extension starts in the frame, when there is one.
  std::optional<size_t> lame_offset;
  int encoder_delay = 0;
  int encoder_padding = 0;
  // The LAME extension's VBR method: 1 and 8 are CBR, 0 unknown, others VBR
  // or ABR.
  int vbr_method = 0;
  // Bytes from the info frame's start to the end of the audio, and the CRC
  // of the audio frames after the info frame, as the encoder wrote them.
  uint32_t music_length = 0;
  uint16_t music_crc = 0;
};

// Recognises a Xing/Info or VBRI frame; `frame` holds the whole frame.
std::optional<InfoFrameContent> ParseInfoFrame(const unsigned char* frame,
                                               const FrameHeader& header);

// The byte offsets of a growing list of frames, thinned out as it grows so
// that it never keeps more than kMaxKept, enough for a 100-entry table of
// contents.
class FrameOffsetSample {
 public:
  static constexpr size_t kMaxKept = 1000;

  void Add(uint64_t offset) {
    if (count_++ % stride_ == 0) Keep(offset);
  }
  uint64_t count() const { return count_; }
  size_t kept() const { return kept_.size(); }

  // Entry i is the position of the frame i percent into the stream, in
  // 256ths of `total_bytes`, counted from `base` bytes before the first
  // frame.
  std::array<uint8_t, 100> TableOfContents(uint64_t base,
                                           uint64_t total_bytes) const;

 private:
  void Keep(uint64_t offset);

  std::vector<uint64_t> kept_;  // frame i * stride_ for i = 0, 1, ...
  uint64_t stride_ = 1;
  uint64_t count_ = 0;
};

// What the info frame written in front of the joined audio says.
struct InfoFrameFields {
  // "Info" when true, "Xing" otherwise; a LAME extension carried over says
  // CBR or VBR to match.
  bool one_bitrate = true;
  // The bitrate of every frame, or the lowest one when they differ.
  int lowest_bitrate_kbps = 0;
  uint32_t frames = 0;  // audio frames, the info frame not counted
  // The info frame and the audio frames; left out of the frame when it
  // does not fit the field's 32 bits.
  uint64_t bytes = 0;
  std::array<uint8_t, 100> toc{};
  uint32_t quality = 0;
  // The first segment's LAME extension, to be carried over; empty if none.
  std::vector<unsigned char> lame;
  int encoder_delay = 0;
  int encoder_padding = 0;
  uint16_t music_crc = 0;
};

// The header of the info frame for a stream whose first audio frame is
// `stream`: the same version, rate and channel mode, no CRC, and the
// preferred bitrate if the frame then has room for the fields, else the
// smallest that has.
std::optional<FrameHeader> InfoFrameHeader(const FrameHeader& stream,
                                           int preferred_bitrate_index,
                                           bool with_lame);

// The whole info frame, `header.length` bytes.
std::vector<unsigned char> BuildInfoFrame(const FrameHeader& header,
                                          const InfoFrameFields& fields);

}  // namespace segjoin

#endif  // SEGJOIN_MERGE_MP3_FRAME_H_
