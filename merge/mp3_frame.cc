#include "merge/mp3_frame.h"

#include <algorithm>
#include <cstring>

namespace segjoin {
namespace {

// Kilobits per second by [MPEG-1 or not][layer - 1][index]; index 0 is free
// format, 15 is reserved.
constexpr int kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};

constexpr int kSampleRates[3][3] = {
    {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

uint32_t ReadBigEndian32(const unsigned char* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 |
         uint32_t{bytes[2]} << 8 | bytes[3];
}

uint32_t ReadLittleEndian32(const unsigned char* bytes) {
  return uint32_t{bytes[3]} << 24 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[1]} << 8 | bytes[0];
}

void WriteBigEndian(unsigned char* bytes, uint32_t value, int size) {
  for (int i = size - 1; i >= 0; --i, value >>= 8)
    bytes[i] = static_cast<unsigned char>(value);
}

bool StartsWith(const unsigned char* bytes, std::string_view text) {
  return std::memcmp(bytes, text.data(), text.size()) == 0;
}

// Tables for taking the CRC sixteen bytes at a time, which keeps it well
// below the cost of the copy: entry [k][b] is the CRC of byte b followed by
// k zero bytes.
constexpr int kCrcSlices = 16;
struct CrcTables {
  uint16_t table[kCrcSlices][256];
};

constexpr CrcTables MakeCrcTables() {
  CrcTables tables{};
  for (int byte = 0; byte < 256; ++byte) {
    uint16_t crc = static_cast<uint16_t>(byte);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    tables.table[0][byte] = crc;
  }
  for (int k = 1; k < kCrcSlices; ++k)
    for (int byte = 0; byte < 256; ++byte) {
      const uint16_t previous = tables.table[k - 1][byte];
      tables.table[k][byte] = static_cast<uint16_t>(
          (previous >> 8) ^ tables.table[0][previous & 0xFF]);
    }
  return tables;
}

constexpr CrcTables kCrcTables = MakeCrcTables();

// The Xing fields written: frames, bytes, table of contents, quality.
constexpr uint32_t kAllXingFields = 0x0F;
constexpr size_t kXingFieldsSize = 4 + 4 + 4 + 4 + 100 + 4;

// Offsets inside the LAME extension.
constexpr size_t kLameVbrMethod = 9;  // the low 4 bits; the high ones: revision
constexpr size_t kLameBitrate = 20;   // kbit/s, 255 for 255 or more
constexpr size_t kLamePeak = 11;
constexpr size_t kLameReplayGains = 15;  // radio and audiophile, 2 bytes each
constexpr size_t kLameDelayPadding = 21;
constexpr size_t kLameMusicLength = 28;
constexpr size_t kLameMusicCrc = 32;
constexpr size_t kLameTagCrc = 34;

// ffmpeg's encoder takes its tag CRC over a fixed span from the frame's
// start, with the CRC field and any bytes past a shorter frame read as
// zero. Only in MPEG-1 stereo is that span everything before the field.
constexpr size_t kFixedTagCrcSpan = 190;

bool IsLameExtension(const unsigned char* frame, size_t frame_length,
                     size_t offset) {
  if (StartsWith(frame + offset, "LAME")) return true;
  // Other encoders write the same layout under their own name; the tag CRC
  // tells it apart from leftover bytes.
  const size_t crc_at = offset + kLameTagCrc;
  const uint16_t stated =
      static_cast<uint16_t>(frame[crc_at] << 8 | frame[crc_at + 1]);
  if (Crc16(0, frame, crc_at) == stated) return true;
  unsigned char span[kFixedTagCrcSpan] = {};
  std::memcpy(span, frame, std::min(frame_length, kFixedTagCrcSpan));
  for (size_t at = crc_at; at < crc_at + 2 && at < kFixedTagCrcSpan; ++at)
    span[at] = 0;
  return Crc16(0, span, kFixedTagCrcSpan) == stated;
}

}  // namespace

std::optional<FrameHeader> ParseFrameHeader(const unsigned char* bytes) {
  const uint32_t bits = ReadBigEndian32(bytes);
  if ((bits >> 21) != 0x7FF) return std::nullopt;
  const int version_bits = (bits >> 19) & 3;
  const int layer_bits = (bits >> 17) & 3;
  const int bitrate_index = (bits >> 12) & 15;
  const int rate_index = (bits >> 10) & 3;
  if (version_bits == 1 || layer_bits == 0 || bitrate_index == 15 ||
      rate_index == 3 || (bits & 3) == 2)
    return std::nullopt;

  FrameHeader header;
  header.bits = bits;
  header.version = version_bits == 3   ? MpegVersion::k1
                   : version_bits == 2 ? MpegVersion::k2
                                       : MpegVersion::k25;
  header.layer = 4 - layer_bits;
  header.bitrate_index = bitrate_index;
  const bool mpeg1 = header.version == MpegVersion::k1;
  header.bitrate_kbps =
      kBitrates[mpeg1 ? 0 : 1][header.layer - 1][bitrate_index];
  header.sample_rate =
      kSampleRates[static_cast<int>(header.version)][rate_index];
  header.padded = (bits >> 9) & 1;
  header.has_crc = ((bits >> 16) & 1) == 0;
  header.channel_mode = static_cast<ChannelMode>((bits >> 6) & 3);

  const uint64_t bits_per_second = uint64_t{1000} * header.bitrate_kbps;
  const size_t padding = header.padded ? 1 : 0;
  switch (header.layer) {
    case 1:
      header.samples = 384;
      header.length = (12 * bits_per_second / header.sample_rate + padding) * 4;
      break;
    case 2:
      header.samples = 1152;
      header.length = 144 * bits_per_second / header.sample_rate + padding;
      break;
    default:
      header.samples = mpeg1 ? 1152 : 576;
      header.length =
          (mpeg1 ? 144 : 72) * bits_per_second / header.sample_rate + padding;
      const bool mono = header.channel_mode == ChannelMode::kMono;
      header.side_info_size = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  }
  if (header.free_format()) header.length = 0;
  return header;
}

bool SameStream(const FrameHeader& a, const FrameHeader& b) {
  return a.version == b.version && a.layer == b.layer &&
         a.sample_rate == b.sample_rate && a.channels() == b.channels();
}

std::string_view VersionName(MpegVersion version) {
  switch (version) {
    case MpegVersion::k1:
      return "MPEG-1";
    case MpegVersion::k2:
      return "MPEG-2";
    case MpegVersion::k25:
      return "MPEG-2.5";
  }
  return "MPEG";
}

uint16_t Crc16(uint16_t crc, const unsigned char* data, size_t size) {
  const auto& t = kCrcTables.table;
  for (; size >= kCrcSlices; data += kCrcSlices, size -= kCrcSlices) {
    // The CRC's two bytes fold into the first two data bytes; each byte then
    // looks up its effect from its distance to the end of the block.
    crc = t[15][(crc ^ data[0]) & 0xFF] ^ t[14][((crc >> 8) ^ data[1]) & 0xFF] ^
          t[13][data[2]] ^ t[12][data[3]] ^ t[11][data[4]] ^ t[10][data[5]] ^
          t[9][data[6]] ^ t[8][data[7]] ^ t[7][data[8]] ^ t[6][data[9]] ^
          t[5][data[10]] ^ t[4][data[11]] ^ t[3][data[12]] ^ t[2][data[13]] ^
          t[1][data[14]] ^ t[0][data[15]];
  }
  for (; size > 0; ++data, --size)
    crc = static_cast<uint16_t>((crc >> 8) ^ t[0][(crc ^ *data) & 0xFF]);
  return crc;
}

namespace {

// A linear map of the CRC's 16 bits, as the images of each bit.
using CrcMap = std::array<uint16_t, 16>;

uint16_t Apply(const CrcMap& map, uint16_t crc) {
  uint16_t image = 0;
  for (int bit = 0; crc != 0; ++bit, crc >>= 1)
    if (crc & 1) image ^= map[bit];
  return image;
}

CrcMap Compose(const CrcMap& outer, const CrcMap& inner) {
  CrcMap map;
  for (int bit = 0; bit < 16; ++bit) map[bit] = Apply(outer, inner[bit]);
  return map;
}

}  // namespace

uint16_t Crc16Combine(uint16_t first, uint16_t second, uint64_t second_size) {
  // Feeding zero bytes moves the CRC along linearly: the first CRC, moved
  // past as many zero bytes as B has, then taken with B's own CRC. The move
  // is built by squaring the one-byte map.
  CrcMap zero_byte;
  for (int bit = 0; bit < 16; ++bit) {
    const uint16_t state = static_cast<uint16_t>(1u << bit);
    zero_byte[bit] =
        static_cast<uint16_t>((state >> 8) ^ kCrcTables.table[0][state & 0xFF]);
  }
  uint16_t moved = first;
  for (CrcMap power = zero_byte; second_size > 0; second_size >>= 1) {
    if (second_size & 1) moved = Apply(power, moved);
    power = Compose(power, power);
  }
  return moved ^ second;
}

// ---- Tags ----

namespace {

// A 28-bit size stored 7 bits a byte, as ID3v2 does; nothing if a byte has
// its top bit set.
std::optional<uint32_t> SyncsafeSize(const unsigned char* bytes) {
  uint32_t size = 0;
  for (int i = 0; i < 4; ++i) {
    if (bytes[i] & 0x80) return std::nullopt;
    size = size << 7 | bytes[i];
  }
  return size;
}

// Version and revision are never 0xFF; the flags and size follow.
std::optional<uint64_t> Id3v2SizeAfterMarker(const unsigned char* bytes) {
  if (bytes[3] == 0xFF || bytes[4] == 0xFF) return std::nullopt;
  const std::optional<uint32_t> size = SyncsafeSize(bytes + 6);
  if (!size) return std::nullopt;
  const bool footer = bytes[3] == 4 && (bytes[5] & 0x10);
  return kId3v2HeaderSize + *size + (footer ? kId3v2HeaderSize : 0);
}

constexpr size_t kApeFrameSize = 32;  // the APEv2 header and footer alike
constexpr uint32_t kApeIsHeader = 1u << 29;
constexpr uint32_t kApeHasHeader = 1u << 31;

constexpr size_t kId3v1Size = 128;

// Lyrics3v2 ends with a six-digit size and this marker.
constexpr std::string_view kLyrics3End = "LYRICS200";
constexpr size_t kLyrics3Trailer = 6 + 9;

}  // namespace

uint64_t Id3v2TagSize(const unsigned char* bytes) {
  if (!StartsWith(bytes, "ID3")) return 0;
  return Id3v2SizeAfterMarker(bytes).value_or(0);
}

uint64_t ApeTagSizeFromHeader(const unsigned char* bytes) {
  if (!StartsWith(bytes, "APETAGEX")) return 0;
  if (!(ReadLittleEndian32(bytes + 20) & kApeIsHeader)) return 0;
  // The size counts the items and the footer, not the header.
  return kApeFrameSize + uint64_t{ReadLittleEndian32(bytes + 12)};
}

std::optional<TrailingTag> FindTrailingTag(const unsigned char* tail,
                                           size_t size, uint64_t room) {
  const unsigned char* end = tail + size;
  if (size >= kId3v1Size && StartsWith(end - kId3v1Size, "TAG"))
    return TrailingTag{kId3v1Size, {}};

  if (size >= kApeFrameSize && StartsWith(end - kApeFrameSize, "APETAGEX")) {
    const unsigned char* footer = end - kApeFrameSize;
    const uint32_t flags = ReadLittleEndian32(footer + 20);
    const uint64_t items_and_footer = ReadLittleEndian32(footer + 12);
    if (!(flags & kApeIsHeader) && items_and_footer >= kApeFrameSize) {
      const bool has_header = flags & kApeHasHeader;
      TrailingTag tag{items_and_footer + (has_header ? kApeFrameSize : 0),
                      has_header ? "APETAGEX" : ""};
      if (tag.size <= room) return tag;
    }
  }

  if (size >= kLyrics3Trailer &&
      StartsWith(end - kLyrics3End.size(), kLyrics3End)) {
    const unsigned char* digits = end - kLyrics3Trailer;
    uint64_t lyrics_size = 0;
    bool all_digits = true;
    for (int i = 0; i < 6; ++i) {
      all_digits = all_digits && digits[i] >= '0' && digits[i] <= '9';
      lyrics_size = lyrics_size * 10 + (digits[i] - '0');
    }
    const TrailingTag tag{lyrics_size + kLyrics3Trailer, "LYRICSBEGIN"};
    if (all_digits && tag.size <= room) return tag;
  }

  if (size >= kId3v2HeaderSize && StartsWith(end - kId3v2HeaderSize, "3DI")) {
    const std::optional<uint64_t> tag_size =
        Id3v2SizeAfterMarker(end - kId3v2HeaderSize);
    if (tag_size && *tag_size <= room) return TrailingTag{*tag_size, "ID3"};
  }
  return std::nullopt;
}

// ---- Info frames ----

std::optional<InfoFrameContent> ParseInfoFrame(const unsigned char* frame,
                                               const FrameHeader& header) {
  const size_t length = header.length;
  // Encoders put the tag right after the side information as if no CRC
  // followed the header, even when one does, and readers look for it there;
  // a tag after the CRC is taken too.
  size_t tag = FrameHeader::kSize + header.side_info_size;
  const auto is_xing_tag = [&](size_t at) {
    return at + 8 <= length &&
           (StartsWith(frame + at, "Xing") || StartsWith(frame + at, "Info"));
  };
  if (header.has_crc && !is_xing_tag(tag)) tag = header.side_info_end();
  if (header.layer == 3 && is_xing_tag(tag)) {
    InfoFrameContent content;
    content.kind = frame[tag] == 'X' ? InfoKind::kXing : InfoKind::kInfo;
    const uint32_t flags = ReadBigEndian32(frame + tag + 4);
    size_t field = tag + 8;
    if (flags & 1) field += 4;
    if (flags & 2) field += 4;
    if (flags & 4) field += 100;
    if ((flags & 8) && field + 4 <= length) {
      content.quality = ReadBigEndian32(frame + field);
      field += 4;
    }
    if (field + kLameExtensionSize <= length &&
        IsLameExtension(frame, length, field)) {
      content.lame_offset = field;
      content.vbr_method = frame[field + kLameVbrMethod] & 0x0F;
      const unsigned char* delays = frame + field + kLameDelayPadding;
      content.encoder_delay = delays[0] << 4 | delays[1] >> 4;
      content.encoder_padding = (delays[1] & 0x0F) << 8 | delays[2];
      content.music_length = ReadBigEndian32(frame + field + kLameMusicLength);
      const unsigned char* crc = frame + field + kLameMusicCrc;
      content.music_crc = static_cast<uint16_t>(crc[0] << 8 | crc[1]);
    }
    return content;
  }
  // The VBRI frame always puts its tag after 32 bytes of side information.
  constexpr size_t kVbriOffset = FrameHeader::kSize + 32;
  if (kVbriOffset + 4 <= length && StartsWith(frame + kVbriOffset, "VBRI")) {
    InfoFrameContent content;
    content.kind = InfoKind::kVbri;
    return content;
  }
  return std::nullopt;
}

void FrameOffsetSample::Keep(uint64_t offset) {
  kept_.push_back(offset);
  if (kept_.size() <= kMaxKept) return;
  // Keeping every other entry halves the list; entry i then stands for
  // frame i * stride_ with the stride doubled.
  size_t to = 0;
  for (size_t from = 0; from < kept_.size(); from += 2)
    kept_[to++] = kept_[from];
  kept_.resize(to);
  stride_ *= 2;
}

std::array<uint8_t, 100> FrameOffsetSample::TableOfContents(
    uint64_t base, uint64_t total_bytes) const {
  std::array<uint8_t, 100> toc{};
  if (count_ == 0 || total_bytes == 0) return toc;
  const uint64_t audio_bytes = total_bytes - base;
  for (int percent = 0; percent < 100; ++percent) {
    const double frame = static_cast<double>(count_) * percent / 100;
    const size_t entry = static_cast<size_t>(frame / stride_);
    // Between kept frames the position is interpolated; after the last one
    // the end of the audio is the next point.
    const double from_frame = static_cast<double>(entry * stride_);
    const bool last = entry + 1 >= kept_.size();
    const double to_frame =
        last ? static_cast<double>(count_) : from_frame + stride_;
    const double from = static_cast<double>(kept_[entry]);
    const double to =
        static_cast<double>(last ? audio_bytes : kept_[entry + 1]);
    const double offset =
        from + (to - from) * (frame - from_frame) / (to_frame - from_frame);
    const double position = 256.0 * (base + offset) / total_bytes;
    toc[percent] = static_cast<uint8_t>(std::min(255.0, position));
  }
  return toc;
}

std::optional<FrameHeader> InfoFrameHeader(const FrameHeader& stream,
                                           int preferred_bitrate_index,
                                           bool with_lame) {
  // Keep sync, version, layer, rate, channel mode and the copyright,
  // original and emphasis bits; set "no CRC"; clear bitrate, padding,
  // private bit and mode extension.
  constexpr uint32_t kBitrateBits = 0xFu << 12;
  const uint32_t base =
      (stream.bits | 1u << 16) & ~(kBitrateBits | 1u << 9 | 1u << 8 | 3u << 4);
  std::vector<int> candidates = {preferred_bitrate_index};
  for (int index = 1; index < 15; ++index) candidates.push_back(index);
  for (int index : candidates) {
    if (index <= 0 || index >= 15) continue;
    const uint32_t bits = base | static_cast<uint32_t>(index) << 12;
    unsigned char bytes[4];
    WriteBigEndian(bytes, bits, 4);
    const std::optional<FrameHeader> header = ParseFrameHeader(bytes);
    if (!header) return std::nullopt;
    const size_t needed = header->side_info_end() + kXingFieldsSize +
                          (with_lame ? kLameExtensionSize : 0);
    if (header->length >= needed) return header;
  }
  return std::nullopt;
}

std::vector<unsigned char> BuildInfoFrame(const FrameHeader& header,
                                          const InfoFrameFields& fields) {
  std::vector<unsigned char> frame(header.length, 0);
  WriteBigEndian(frame.data(), header.bits, 4);
  unsigned char* xing = frame.data() + header.side_info_end();
  std::memcpy(xing, fields.one_bitrate ? "Info" : "Xing", 4);
  // A byte count past 32 bits is left out rather than written wrong:
  // readers then take the length from the frame count alone.
  const bool bytes_fit = fields.bytes <= 0xFFFFFFFFu;
  const uint32_t bytes = bytes_fit ? static_cast<uint32_t>(fields.bytes) : 0;
  WriteBigEndian(xing + 4, bytes_fit ? kAllXingFields : kAllXingFields & ~2u,
                 4);
  unsigned char* field = xing + 8;
  WriteBigEndian(field, fields.frames, 4);
  field += 4;
  if (bytes_fit) {
    WriteBigEndian(field, bytes, 4);
    field += 4;
  }
  std::copy(fields.toc.begin(), fields.toc.end(), field);
  field += fields.toc.size();
  WriteBigEndian(field, fields.quality, 4);
  field += 4;
  if (fields.lame.size() != kLameExtensionSize) return frame;

  unsigned char* lame = field;
  std::copy(fields.lame.begin(), fields.lame.end(), lame);
  // The first segment's encoder mode need not be the whole's: segments of
  // different constant bitrates make a variable one, and readers that
  // believe "CBR" take the length from the size and the first bitrate.
  constexpr int kCbr = 1, kCbrTwoPass = 8, kUnknown = 0, kVbr = 4;
  const int method = lame[kLameVbrMethod] & 0x0F;
  const bool says_cbr = method == kCbr || method == kCbrTwoPass;
  int new_method = method;
  if (fields.one_bitrate && !says_cbr && method != kUnknown)
    new_method = kCbr;
  else if (!fields.one_bitrate && says_cbr)
    new_method = kVbr;
  if (new_method != method) {
    lame[kLameVbrMethod] =
        static_cast<unsigned char>((lame[kLameVbrMethod] & 0xF0) | new_method);
    // A CBR stream's bitrate, a VBR stream's lowest.
    lame[kLameBitrate] = static_cast<unsigned char>(
        std::clamp(fields.lowest_bitrate_kbps, 0, 255));
  }
  // The first segment's loudness figures say nothing about the whole.
  std::fill(lame + kLamePeak, lame + kLameReplayGains + 4, 0);
  const int delay = std::clamp(fields.encoder_delay, 0, 0xFFF);
  const int padding = std::clamp(fields.encoder_padding, 0, 0xFFF);
  WriteBigEndian(lame + kLameDelayPadding,
                 static_cast<uint32_t>(delay << 12 | padding), 3);
  // The music length is as wide; 0 says nothing where it does not fit.
  WriteBigEndian(lame + kLameMusicLength, bytes, 4);
  WriteBigEndian(lame + kLameMusicCrc, fields.music_crc, 2);
  const size_t crc_end = static_cast<size_t>(lame - frame.data()) + kLameTagCrc;
  WriteBigEndian(lame + kLameTagCrc, Crc16(0, frame.data(), crc_end), 2);
  return frame;
}

}  // namespace segjoin
