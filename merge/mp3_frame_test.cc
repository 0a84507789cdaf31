/*
 * Checks the MPEG frame helpers against hand-built bytes. Tables of good and bad four-byte headers
 * test ParseFrameHeader's decoding and rejection. Crc16 is compared with a bit-at-a-time
 * reference, and Crc16Combine with whole-buffer CRCs. Small builders make ID3v2, APEv2, ID3v1 and
 * Lyrics3v2 bytes for the tag size functions and FindTrailingTag. Info frames are sized with
 * InfoFrameHeader, written with BuildInfoFrame and read back with ParseInfoFrame.
 * FrameOffsetSample's table of contents is checked against exact positions.
 */
#include "merge/mp3_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace segjoin {
namespace {

using Bytes = std::vector<unsigned char>;

// ---- Frame headers ----

struct HeaderCase {
  const char* name;
  // The four bytes given to ParseFrameHeader; every field after this one is the value the decoded
  // header must hold.
  unsigned char bytes[4];
  MpegVersion version;
  int layer;
  int bitrate_kbps;
  int sample_rate;
  ChannelMode mode;
  bool has_crc;
  // The whole frame in bytes, expected to be 0 in the free-format case, where the bitrate is 0.
  size_t length;
  int samples;
  size_t side_info_size;
};

// Decodes runs once per HeaderCase, and each run is named by the case's name field.
class FrameHeaderTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(FrameHeaderTest, Decodes) {
  const HeaderCase& c = GetParam();
  const std::optional<FrameHeader> header = ParseFrameHeader(c.bytes);
  // ASSERT rather than EXPECT, so a rejected header ends the case before the dereferences below.
  ASSERT_TRUE(header);
  EXPECT_EQ(header->version, c.version);
  EXPECT_EQ(header->layer, c.layer);
  EXPECT_EQ(header->bitrate_kbps, c.bitrate_kbps);
  EXPECT_EQ(header->sample_rate, c.sample_rate);
  EXPECT_EQ(header->channel_mode, c.mode);
  EXPECT_EQ(header->has_crc, c.has_crc);
  EXPECT_EQ(header->length, c.length);
  EXPECT_EQ(header->samples, c.samples);
  EXPECT_EQ(header->side_info_size, c.side_info_size);
}

// Lengths: Layer III is 144 (MPEG-1) or 72 (MPEG-2/2.5) x bitrate / rate,
// plus the padding byte; Layer II 144 x; Layer I 4 x (12 x ... + padding).
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameHeaderTest,
    testing::Values(HeaderCase{"Mpeg1_128k_44100",
                               {0xFF, 0xFB, 0x90, 0x00},
                               MpegVersion::k1,
                               3,
                               128,
                               44100,
                               ChannelMode::kStereo,
                               false,
                               417,
                               1152,
                               32},
                    HeaderCase{"Mpeg1_128k_44100_Padded",
                               {0xFF, 0xFB, 0x92, 0x40},
                               MpegVersion::k1,
                               3,
                               128,
                               44100,
                               ChannelMode::kJointStereo,
                               false,
                               418,
                               1152,
                               32},
                    HeaderCase{"Mpeg1_320k_32000",
                               {0xFF, 0xFB, 0xE8, 0x80},
                               MpegVersion::k1,
                               3,
                               320,
                               32000,
                               ChannelMode::kDualChannel,
                               false,
                               1440,
                               1152,
                               32},
                    HeaderCase{"Mpeg1_32k_48000_MonoCrc",
                               {0xFF, 0xFA, 0x14, 0xC0},
                               MpegVersion::k1,
                               3,
                               32,
                               48000,
                               ChannelMode::kMono,
                               true,
                               96,
                               1152,
                               17},
                    HeaderCase{"Mpeg2_32k_16000_Mono",
                               {0xFF, 0xF3, 0x48, 0xC4},
                               MpegVersion::k2,
                               3,
                               32,
                               16000,
                               ChannelMode::kMono,
                               false,
                               144,
                               576,
                               9},
                    HeaderCase{"Mpeg2_8k_22050_Padded",
                               {0xFF, 0xF3, 0x12, 0x00},
                               MpegVersion::k2,
                               3,
                               8,
                               22050,
                               ChannelMode::kStereo,
                               false,
                               27,
                               576,
                               17},
                    HeaderCase{"Mpeg25_8k_8000",
                               {0xFF, 0xE3, 0x18, 0x00},
                               MpegVersion::k25,
                               3,
                               8,
                               8000,
                               ChannelMode::kStereo,
                               false,
                               72,
                               576,
                               17},
                    HeaderCase{"Mpeg25_160k_12000_PaddedMono",
                               {0xFF, 0xE3, 0xE6, 0xC0},
                               MpegVersion::k25,
                               3,
                               160,
                               12000,
                               ChannelMode::kMono,
                               false,
                               961,
                               576,
                               9},
                    HeaderCase{"Mpeg1_LayerII_192k_48000",
                               {0xFF, 0xFD, 0xA4, 0x00},
                               MpegVersion::k1,
                               2,
                               192,
                               48000,
                               ChannelMode::kStereo,
                               false,
                               576,
                               1152,
                               0},
                    HeaderCase{"Mpeg1_LayerI_32k_44100_Padded",
                               {0xFF, 0xFF, 0x12, 0x00},
                               MpegVersion::k1,
                               1,
                               32,
                               44100,
                               ChannelMode::kStereo,
                               false,
                               36,
                               384,
                               0},
                    HeaderCase{"FreeFormat",
                               {0xFF, 0xFB, 0x00, 0x00},
                               MpegVersion::k1,
                               3,
                               0,
                               44100,
                               ChannelMode::kStereo,
                               false,
                               0,
                               1152,
                               32}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes that ParseFrameHeader must refuse; name only labels the generated test.
struct BadHeaderCase {
  const char* name;
  unsigned char bytes[4];
};

class BadFrameHeaderTest : public testing::TestWithParam<BadHeaderCase> {};

TEST_P(BadFrameHeaderTest, IsRejected) {
  // Six of the seven cases alter one field of the otherwise valid 0xFF 0xFB 0x90 0x00 header, so
  // each failure points at the check for that field.
  EXPECT_FALSE(ParseFrameHeader(GetParam().bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, BadFrameHeaderTest,
    testing::Values(BadHeaderCase{"NoSync", {0xFF, 0x7B, 0x90, 0x00}},
                    BadHeaderCase{"Zeros", {0x00, 0x00, 0x00, 0x00}},
                    BadHeaderCase{"ReservedVersion", {0xFF, 0xEB, 0x90, 0x00}},
                    BadHeaderCase{"ReservedLayer", {0xFF, 0xF9, 0x90, 0x00}},
                    BadHeaderCase{"BadBitrate", {0xFF, 0xFB, 0xF0, 0x00}},
                    BadHeaderCase{"ReservedRate", {0xFF, 0xFB, 0x9C, 0x00}},
                    BadHeaderCase{"ReservedEmphasis",
                                  {0xFF, 0xFB, 0x90, 0x02}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameHeaderTest, SameStreamLooksAtVersionLayerRateAndChannels) {
  const unsigned char stereo_128k[] = {0xFF, 0xFB, 0x90, 0x00};
  const unsigned char joint_320k_padded[] = {0xFF, 0xFB, 0xE2, 0x40};
  const unsigned char mono[] = {0xFF, 0xFB, 0x90, 0xC0};
  const unsigned char rate_48000[] = {0xFF, 0xFB, 0x94, 0x00};
  const unsigned char mpeg2[] = {0xFF, 0xF3, 0x90, 0x00};
  const FrameHeader base = *ParseFrameHeader(stereo_128k);
  // Bitrate, padding and plain versus joint stereo all differ here, yet the frames count as one
  // stream because both have two channels.
  EXPECT_TRUE(SameStream(base, *ParseFrameHeader(joint_320k_padded)));
  // Mono drops the channel count from 2 to 1, which SameStream compares even though the version,
  // layer and rate match.
  EXPECT_FALSE(SameStream(base, *ParseFrameHeader(mono)));
  EXPECT_FALSE(SameStream(base, *ParseFrameHeader(rate_48000)));
  EXPECT_FALSE(SameStream(base, *ParseFrameHeader(mpeg2)));
}

// ---- CRC ----

uint16_t BitwiseCrc16(const Bytes& data) {
  // An independent bit-at-a-time CRC-16/ARC: 0xA001 is 0x8005 bit-reversed, and shifting right
  // follows the reflected bit order.
  uint16_t crc = 0;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

TEST(Crc16Test, MatchesTheCheckValue) {
  const std::string check = "123456789";
  // 0xBB3D is CRC-16/ARC's check value for the nine ASCII digits, starting from 0.
  EXPECT_EQ(Crc16(0, reinterpret_cast<const unsigned char*>(check.data()), 9),
            0xBB3D);
}

TEST(Crc16Test, GivesTheSameInAnyPiecesAsBitByBit) {
  // Deterministic, varied bytes, so a CRC that skipped or reordered data would almost surely
  // differ.
  Bytes data(5000);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<unsigned char>(i * 131 + i / 7);
  const uint16_t expected = BitwiseCrc16(data);
  // Each call continues from the previous CRC, so any split of the data must give the one-pass
  // bitwise result; a piece of 5000 is a single call.
  for (size_t piece : {1, 7, 15, 16, 17, 1000, 5000}) {
    uint16_t crc = 0;
    for (size_t at = 0; at < data.size(); at += piece)
      crc = Crc16(crc, data.data() + at, std::min(piece, data.size() - at));
    EXPECT_EQ(crc, expected) << "pieces of " << piece;
  }
}

TEST(Crc16Test, CombinesTheCrcsOfTwoPieces) {
  Bytes data(3000);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<unsigned char>(i * 7 + i / 13);
  const uint16_t whole = Crc16(0, data.data(), data.size());
  // Splits 0 and 3000 leave one piece empty, whose CRC is the start value 0; at 3000 the
  // second_size is 0 as well.
  for (size_t split : {0, 1, 2, 17, 1000, 2999, 3000}) {
    const uint16_t first = Crc16(0, data.data(), split);
    const uint16_t second = Crc16(0, data.data() + split, data.size() - split);
    // Crc16Combine is given only the second piece's length, never its bytes.
    EXPECT_EQ(Crc16Combine(first, second, data.size() - split), whole)
        << "split at " << split;
  }
}

// ---- Tags ----

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// `text`, then `fill` up to `size` bytes.
Bytes Padded(std::string_view text, size_t size, unsigned char fill) {
  // The fill is laid down first and the text is then copied over the start.
  Bytes bytes(size, fill);
  std::copy(text.begin(), text.end(), bytes.begin());
  return bytes;
}

// Builds an ID3v2 header: the marker, the version, a zero revision byte, the flags, and the body
// size as four 7-bit bytes, highest first.
Bytes Id3v2Header(unsigned char version, unsigned char flags,
                  uint32_t body_size, const char* marker = "ID3") {
  Bytes header = Text(marker);
  header.insert(header.end(), {version, 0, flags});
  // Shifts 21, 14, 7 and 0 split the size into 7-bit groups; 300 becomes 0, 0, 2, 44 because 300 =
  // 2 x 128 + 44.
  for (int shift = 21; shift >= 0; shift -= 7)
    header.push_back(static_cast<unsigned char>((body_size >> shift) & 0x7F));
  return header;
}

// Builds the 32 bytes of an APEv2 header or footer: the marker, then four little-endian 32-bit
// values (2000, the size of the items and footer, 1, and the flags), then zeros.
Bytes ApeFrame(uint32_t items_and_footer, uint32_t flags) {
  Bytes frame = Text("APETAGEX");
  for (uint32_t value : {2000u, items_and_footer, 1u, flags})
    for (int i = 0; i < 4; ++i)
      frame.push_back(static_cast<unsigned char>(value >> (8 * i)));
  frame.resize(32, 0);
  return frame;
}

TEST(TagTest, Id3v2SizeCountsHeaderBodyAndFooter) {
  // A 300-byte body plus the 10-byte header gives 310.
  EXPECT_EQ(Id3v2TagSize(Id3v2Header(3, 0, 300).data()), 310u);
  // The footer flag means something only from version 4 on.
  EXPECT_EQ(Id3v2TagSize(Id3v2Header(4, 0x10, 300).data()), 320u);
  // Version 3 with the same flag still gives 310: no footer is counted.
  EXPECT_EQ(Id3v2TagSize(Id3v2Header(3, 0x10, 300).data()), 310u);
  // The size bytes hold 7 bits each.
  EXPECT_EQ(Id3v2TagSize(Id3v2Header(3, 0, 2 * 128 * 128 + 5).data()),
            10u + 2 * 128 * 128 + 5);
  Bytes top_bit_set = Id3v2Header(3, 0, 300);
  // A size byte with its top bit set is no 7-bit value, so the whole tag is refused as 0.
  top_bit_set[9] |= 0x80;
  EXPECT_EQ(Id3v2TagSize(top_bit_set.data()), 0u);
  // Only the marker is wrong here, and the size is still 0.
  EXPECT_EQ(Id3v2TagSize(Bytes({'I', 'D', 'X', 3, 0, 0, 0, 0, 0, 0}).data()),
            0u);
}

TEST(TagTest, ApeHeaderGivesTheWholeTag) {
  constexpr uint32_t kHeaderFlags = 1u << 31 | 1u << 29;
  // The size field of 132 covers the items and footer; the header's own 32 bytes bring the total
  // to 164.
  EXPECT_EQ(ApeTagSizeFromHeader(ApeFrame(132, kHeaderFlags).data()), 164u);
  // A footer is not a header.
  EXPECT_EQ(ApeTagSizeFromHeader(ApeFrame(132, 1u << 31).data()), 0u);
}

struct TrailingCase {
  const char* name;
  Bytes tag;  // the last bytes of the tag, as they end the file
  // How many bytes lie before the end of the file in all; passed through as FindTrailingTag's
  // room.
  uint64_t room;
  // The tag size expected, or nothing when no tag should be recognised.
  std::optional<uint64_t> size;
  // The start_marker expected, empty when the end of the tag proves it alone.
  std::string_view marker;
};

// A 128-byte ID3v1 tag: "TAG", a title, then zeros.
Bytes Id3v1() { return Padded("TAGTitle", 128, 0); }

// A Lyrics3v2 ending: six size digits and then "LYRICS200". With "000300" the tag found is 315
// bytes, the 300 plus the 6 digits and the 9-byte marker. A non-digit means no tag is found.
Bytes Lyrics3v2End(const char* digits) {
  Bytes end = Text(digits);
  const Bytes marker = Text("LYRICS200");
  end.insert(end.end(), marker.begin(), marker.end());
  return end;
}

class TrailingTagTest : public testing::TestWithParam<TrailingCase> {};

TEST_P(TrailingTagTest, Finds) {
  const TrailingCase& c = GetParam();
  // Audio-like bytes in front, as a file's tail probe would show them.
  Bytes tail(kTrailingTagProbeSize, 0x55);
  tail.insert(tail.end(), c.tag.begin(), c.tag.end());
  const size_t probe = std::min(tail.size(), kTrailingTagProbeSize);
  const std::optional<TrailingTag> tag =
      FindTrailingTag(tail.data() + tail.size() - probe, probe, c.room);
  // Presence is compared first, so size and marker are checked only when a tag is both expected
  // and found.
  ASSERT_EQ(tag.has_value(), c.size.has_value());
  if (!tag) return;
  // Worked cases: an APE footer claiming 200 with flag bit 31 grows to 232 and must start with
  // "APETAGEX", while without that flag it is 200. A claimed 2000 exceeds room 1000, so nothing is
  // found. The appended ID3v2 is 10 + 90 + 10 = 110, with its footer read backwards as "3DI".
  EXPECT_EQ(tag->size, *c.size);
  EXPECT_EQ(tag->start_marker, c.marker);
}

INSTANTIATE_TEST_SUITE_P(
    Tags, TrailingTagTest,
    testing::Values(
        TrailingCase{"Id3v1", Id3v1(), 1000, 128, ""},
        TrailingCase{"ApeWithHeader", ApeFrame(200, 1u << 31), 1000, 232,
                     "APETAGEX"},
        TrailingCase{"ApeWithoutHeader", ApeFrame(200, 0), 1000, 200, ""},
        TrailingCase{"ApeLargerThanTheFile", ApeFrame(2000, 0), 1000, {}, ""},
        TrailingCase{"Lyrics3v2", Lyrics3v2End("000300"), 1000, 315,
                     "LYRICSBEGIN"},
        TrailingCase{
            "Lyrics3v2BadDigits", Lyrics3v2End("0003x0"), 1000, {}, ""},
        TrailingCase{"AppendedId3v2", Id3v2Header(4, 0x10, 90, "3DI"), 1000,
                     110, "ID3"},
        TrailingCase{"None", Text("just audio"), 1000, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Info frames ----

FrameHeader Header(std::initializer_list<unsigned char> bytes) {
  // Dereferences unchecked: callers pass only bytes that parse.
  const Bytes data(bytes);
  return *ParseFrameHeader(data.data());
}

// A 36-byte LAME extension: "LAME3.100", 0x11 filler, and delay and padding as two 12-bit values
// across bytes 21 to 23. Delay 576 (0x240) with padding 1000 (0x3E8) gives 0x24, 0x03, 0xE8.
Bytes LameExtension(int delay, int padding) {
  Bytes lame = Padded("LAME3.100", kLameExtensionSize, 0x11);
  lame[21] = static_cast<unsigned char>(delay >> 4);
  lame[22] = static_cast<unsigned char>((delay & 0xF) << 4 | padding >> 8);
  lame[23] = static_cast<unsigned char>(padding);
  return lame;
}

struct InfoCase {
  const char* name;
  FrameHeader stream;
  // The bitrate index tried first; the expected results show a larger one chosen when the frame is
  // too small.
  int preferred_bitrate_index;
  bool with_lame;
  int bitrate_kbps;
  // The expected frame length, which is unpadded, so it comes straight from the bitrate and rate.
  size_t length;
};

class InfoFrameTest : public testing::TestWithParam<InfoCase> {};

// Sizes a header, builds a frame on it, and parses both the header bytes and the info frame back
// out.
TEST_P(InfoFrameTest, SizesTheFrameAndRoundTrips) {
  const InfoCase& c = GetParam();
  const std::optional<FrameHeader> header =
      InfoFrameHeader(c.stream, c.preferred_bitrate_index, c.with_lame);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->bitrate_kbps, c.bitrate_kbps);
  EXPECT_EQ(header->length, c.length);
  EXPECT_TRUE(SameStream(*header, c.stream));
  EXPECT_EQ(header->channel_mode, c.stream.channel_mode);
  EXPECT_FALSE(header->has_crc);
  EXPECT_FALSE(header->padded);

  InfoFrameFields fields;
  fields.one_bitrate = false;
  fields.frames = 1234;
  fields.bytes = 567890;
  if (c.with_lame) fields.lame = LameExtension(576, 1000);
  // These differ from the carried extension's own 576 and 1000, so getting 529 and 1311 back shows
  // the builder writes the fields' values.
  fields.encoder_delay = 529;
  fields.encoder_padding = 1311;
  fields.music_crc = 0xABCD;
  const Bytes frame = BuildInfoFrame(*header, fields);
  ASSERT_EQ(frame.size(), header->length);
  // The header's bits come back unchanged from the built frame's first four bytes.
  EXPECT_EQ(ParseFrameHeader(frame.data())->bits, header->bits);

  const std::optional<InfoFrameContent> content =
      ParseInfoFrame(frame.data(), *header);
  ASSERT_TRUE(content);
  // one_bitrate is false, so the tag is "Xing" and reads back as kXing.
  EXPECT_EQ(content->kind, InfoKind::kXing);
  ASSERT_EQ(content->lame_offset.has_value(), c.with_lame);
  if (c.with_lame) {
    EXPECT_EQ(content->encoder_delay, 529);
    EXPECT_EQ(content->encoder_padding, 1311);
    // The byte count fits in 32 bits, so the extension's music length is exactly fields.bytes.
    EXPECT_EQ(content->music_length, 567890u);
    EXPECT_EQ(content->music_crc, 0xABCD);
  }
}

// Bitrates rise from the preferred index until the frame holds the fields. At 44.1 kHz stereo the
// header, side info, Xing fields and extension need 4 + 32 + 120 + 36 = 192 bytes; 48k gives 156
// and 56k gives 182, so 64k with 208 bytes is chosen.
INSTANTIATE_TEST_SUITE_P(
    Frames, InfoFrameTest,
    testing::Values(
        // CBR 128k with a CRC and padding: the stream's own bitrate fits.
        InfoCase{"KeepsTheStreamBitrate", Header({0xFF, 0xFA, 0x92, 0x44}), 9,
                 true, 128, 417},
        // 32k at 44.1 kHz is 104 bytes; 192 are needed with the extension.
        InfoCase{"GrowsTooSmallFrames", Header({0xFF, 0xFB, 0x10, 0x00}), 1,
                 true, 64, 208},
        // 16 kHz mono 32k: 144 bytes hold 4 + 9 + 120, not the extension.
        InfoCase{"MonoWithoutExtensionFits", Header({0xFF, 0xF3, 0x48, 0xC4}),
                 4, false, 32, 144},
        InfoCase{"MonoWithExtensionGrows", Header({0xFF, 0xF3, 0x48, 0xC4}), 4,
                 true, 40, 180},
        // 8 kHz stereo needs 4 + 17 + 120 + 36 bytes: 24k gives 216.
        InfoCase{"Mpeg25", Header({0xFF, 0xE3, 0x18, 0x00}), 1, true, 24, 216}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InfoFrameTest, WritesTheLameFieldsAndItsCrc) {
  const FrameHeader header = Header({0xFF, 0xFB, 0x90, 0x00});
  InfoFrameFields fields;
  fields.frames = 10;
  fields.bytes = 4587;
  fields.lame = LameExtension(576, 1000);
  fields.encoder_delay = 576;
  fields.encoder_padding = 700;
  fields.music_crc = 0xBEEF;
  fields.quality = 57;
  for (int i = 0; i < 100; ++i) fields.toc[i] = static_cast<uint8_t>(i * 2);
  const Bytes frame = BuildInfoFrame(header, fields);

  const size_t xing = 36;  // MPEG-1 stereo: header + 32 bytes side info
  // one_bitrate defaults to true, so the tag reads "Info".
  EXPECT_EQ(std::string(frame.begin() + xing, frame.begin() + xing + 4),
            "Info");
  const Bytes counts(frame.begin() + xing + 4, frame.begin() + xing + 16);
  // The flags are 0x0F, so frames, bytes, table and quality are all present; then the frame count
  // 10, then the byte count 4587 (0x11EB), each big-endian.
  EXPECT_EQ(counts, Bytes({0, 0, 0, 0x0F, 0, 0, 0, 10, 0, 0, 0x11, 0xEB}));
  // The table starts 16 bytes into the tag, and entry 50 was set to 50 x 2 = 100.
  EXPECT_EQ(frame[xing + 16 + 50], 100);
  // Quality is the last big-endian word of the 120 bytes, so its low byte 57 sits at offset 119.
  EXPECT_EQ(frame[xing + 119], 57);

  // 4 + 4 + 4 + 4 + 100 + 4 = 120 bytes of Xing fields come before the extension.
  const size_t lame = xing + 120;
  EXPECT_EQ(std::string(frame.begin() + lame, frame.begin() + lame + 9),
            "LAME3.100");
  // Peak and both replay gains are cleared; the rest is carried over.
  EXPECT_EQ(Bytes(frame.begin() + lame + 11, frame.begin() + lame + 19),
            Bytes(8, 0));
  EXPECT_EQ(frame[lame + 10], 0x11);
  // Delay 576 and padding 700 (0x2BC) pack to 0x24, 0x02, 0xBC, taken from the fields and not from
  // the carried extension.
  EXPECT_EQ(Bytes(frame.begin() + lame + 21, frame.begin() + lame + 24),
            Bytes({0x24, 0x02, 0xBC}));
  // Bytes 28 to 31 hold the music length 4587 big-endian, followed by the music CRC 0xBEEF.
  EXPECT_EQ(Bytes(frame.begin() + lame + 28, frame.begin() + lame + 34),
            Bytes({0, 0, 0x11, 0xEB, 0xBE, 0xEF}));
  // The tag CRC covers everything from the frame's first byte up to the CRC itself, and is stored
  // high byte first.
  const uint16_t tag_crc = Crc16(0, frame.data(), lame + 34);
  EXPECT_EQ(frame[lame + 34], tag_crc >> 8);
  EXPECT_EQ(frame[lame + 35], tag_crc & 0xFF);
}

// Past 4 GiB the byte count cannot be written: its field and flag are left
// out, and the fields after it move up.
TEST(InfoFrameTest, LeavesOutAByteCountPast32Bits) {
  const FrameHeader header = Header({0xFF, 0xFB, 0x90, 0x00});
  InfoFrameFields fields;
  fields.frames = 12'000'000;
  fields.bytes = 5'000'000'000;
  fields.lame = LameExtension(576, 1000);
  fields.encoder_delay = 576;
  fields.encoder_padding = 700;
  fields.quality = 57;
  fields.toc[1] = 3;
  const Bytes frame = BuildInfoFrame(header, fields);

  const size_t xing = 36;
  EXPECT_EQ(Bytes(frame.begin() + xing + 4, frame.begin() + xing + 12),
            Bytes({0, 0, 0, 0x0D, 0x00, 0xB7, 0x1B, 0x00}));
  // Without the 4-byte count the table begins at offset 12, so entry 1 holds the 3 set above.
  EXPECT_EQ(frame[xing + 12 + 1], 3);
  // Quality's low byte moves from 119 to 115.
  EXPECT_EQ(frame[xing + 115], 57);
  const std::optional<InfoFrameContent> content =
      ParseInfoFrame(frame.data(), header);
  ASSERT_TRUE(content && content->quality);
  EXPECT_EQ(*content->quality, 57u);
  // The extension likewise moves from 120 to 116 bytes after the tag start.
  ASSERT_EQ(content->lame_offset, xing + 116);
  EXPECT_EQ(content->encoder_delay, 576);
  EXPECT_EQ(content->encoder_padding, 700);
  // The music length is 0 because 5,000,000,000 does not fit in 32 bits either.
  EXPECT_EQ(content->music_length, 0u);
  const uint16_t tag_crc = Crc16(0, frame.data(), xing + 116 + 34);
  EXPECT_EQ(frame[xing + 116 + 34], tag_crc >> 8);
  EXPECT_EQ(frame[xing + 116 + 35], tag_crc & 0xFF);
}

TEST(InfoFrameTest, FindsTheTagWithOrWithoutTheCrcAndVbriAt36) {
  // With a CRC, encoders (lame -p) still put the tag right after the side
  // information, where readers look; one two bytes later is taken too. A
  // frame with neither is audio.
  const FrameHeader with_crc = Header({0xFF, 0xFA, 0x90, 0x00});
  // This header has a CRC, so the side information ends at 4 + 2 + 32 = 38, yet a tag at 36 is
  // found too.
  for (size_t at : {36, 38}) {
    Bytes frame(with_crc.length, 0);
    frame[0] = 0xFF, frame[1] = 0xFA, frame[2] = 0x90;
    // An all-zero frame body carries no tag and is taken as audio.
    EXPECT_FALSE(ParseInfoFrame(frame.data(), with_crc));
    std::copy_n("Info", 4, frame.begin() + at);
    const Bytes lame = LameExtension(576, 1000);
    // The zero flags word means no optional fields, so the extension follows at 8 bytes: 4 for
    // "Info" and 4 for the flags.
    std::copy(lame.begin(), lame.end(), frame.begin() + at + 8);
    const std::optional<InfoFrameContent> content =
        ParseInfoFrame(frame.data(), with_crc);
    ASSERT_TRUE(content) << at;
    EXPECT_EQ(content->kind, InfoKind::kInfo);
    EXPECT_EQ(content->lame_offset, at + 8);
    EXPECT_EQ(content->encoder_delay, 576);
  }

  const FrameHeader mono = Header({0xFF, 0xFB, 0x90, 0xC0});
  Bytes vbri(mono.length, 0);
  // VBRI is looked for at 36 even in a mono frame whose side information ends at 21, and the
  // buffer's own header bytes are left zero.
  std::copy_n("VBRI", 4, vbri.begin() + 36);
  ASSERT_TRUE(ParseInfoFrame(vbri.data(), mono));
  EXPECT_EQ(ParseInfoFrame(vbri.data(), mono)->kind, InfoKind::kVbri);
}

// ---- Table of contents ----

TEST(FrameOffsetSampleTest, KeepsFewOffsetsAndPlacesEachPercent) {
  // Two halves: 200,000 frames of 100 bytes, then 200,000 of 300 bytes. The
  // frame at p percent (p < 50) sits at p% x 4,000,000 x 100 bytes.
  FrameOffsetSample sample;
  uint64_t offset = 0;
  // 400,000 frames are far more than kMaxKept, so the sample must thin itself; the ASSERT after
  // every Add checks the cap holds all the way.
  for (int i = 0; i < 400'000; ++i) {
    sample.Add(offset);
    offset += i < 200'000 ? 100 : 300;
    ASSERT_LE(sample.kept(), FrameOffsetSample::kMaxKept);
  }
  // These bytes come before the first frame and count in the total, so each entry is 256 x (kBase
  // + offset) / total.
  constexpr uint64_t kBase = 417;
  const uint64_t total = kBase + offset;
  const std::array<uint8_t, 100> toc = sample.TableOfContents(kBase, total);
  for (int percent = 0; percent < 100; ++percent) {
    // For example, 10 percent is frame 40,000 at 4,000,000 bytes. The total is 80,000,417, and 256
    // x 4,000,417 / 80,000,417 = 12.8, so 12 is expected.
    const uint64_t frame = 4000ull * percent;
    const uint64_t at =
        frame < 200'000 ? frame * 100 : 20'000'000 + (frame - 200'000) * 300;
    const int expected = static_cast<int>(256 * (kBase + at) / total);
    // A difference of one is allowed, since only every stride-th offset is kept.
    EXPECT_NEAR(toc[percent], expected, 1) << percent;
  }
}

}  // namespace
}  // namespace segjoin
