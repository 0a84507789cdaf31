#include "merge/clean_join.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "merge/clean_join_tag.h"
#include "merge/mp3_frame.h"
#include "merge/testing/test_support.h"

namespace segjoin {
namespace {

using testing::ElementsAreArray;
using testing::IsEmpty;

// ---- In-memory segments and output ----

class MemorySource : public SegmentFile {
 public:
  explicit MemorySource(std::string data) : data_(std::move(data)) {}

  uint64_t size() const override { return data_.size(); }
  std::optional<size_t> ReadAt(uint64_t offset, char* data,
                               size_t size) override {
    if (fail_from && offset + size > *fail_from) return std::nullopt;
    if (offset >= data_.size()) return 0;
    const size_t count = std::min<uint64_t>(size, data_.size() - offset);
    std::memcpy(data, data_.data() + offset, count);
    return count;
  }

  std::optional<uint64_t> fail_from;  // reads reaching this byte fail

 private:
  std::string data_;
};

class MemorySink : public ByteSink {
 public:
  uint64_t size() const override { return data.size(); }
  bool Append(const char* bytes, size_t size) override {
    if (data.size() + size > capacity) return false;
    data.append(bytes, size);
    return true;
  }
  bool WriteAt(uint64_t offset, const char* bytes, size_t size) override {
    if (offset + size > data.size()) return false;
    data.replace(offset, size, bytes, size);
    return true;
  }

  std::string data;
  uint64_t capacity = UINT64_MAX;  // a full disk
};

// ---- Frames and tags as a recorder writes them ----

constexpr uint32_t k128k = 0xFFFB9000;        // 417 bytes
constexpr uint32_t k128kPadded = 0xFFFB9200;  // 418 bytes
constexpr uint32_t k160k = 0xFFFBA000;        // 522 bytes
constexpr uint32_t k48kHz = 0xFFFB9400;       // 384 bytes
constexpr uint32_t kMono = 0xFFFB90C0;
constexpr uint32_t kMpeg2 = 0xFFF39000;
constexpr uint32_t kLayerII = 0xFFFD9000;
constexpr uint32_t kFreeFormat = 0xFFFB0000;
constexpr uint32_t kWithCrc = 0xFFFA9000;    // 128k, a CRC after the header
constexpr uint32_t kMpeg2Mono = 0xFFF370C0;  // 22.05 kHz 56k: 182 bytes

std::string HeaderBytes(uint32_t bits) {
  return {static_cast<char>(bits >> 24), static_cast<char>(bits >> 16),
          static_cast<char>(bits >> 8), static_cast<char>(bits)};
}

FrameHeader Decode(uint32_t bits) {
  const std::string bytes = HeaderBytes(bits);
  return *ParseFrameHeader(
      reinterpret_cast<const unsigned char*>(bytes.data()));
}

std::string Frames(uint32_t bits, int first_seed, int count) {
  std::string frames;
  for (int i = 0; i < count; ++i) frames += MpegFrame(bits, first_seed + i);
  return frames;
}

std::string BigEndian(uint32_t value, int size) {
  std::string bytes;
  for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
    bytes.push_back(static_cast<char>(value >> shift));
  return bytes;
}

// An info frame as an encoder writes it: the tag after the side
// information (a CRC after the header counted out, as encoders do), no Xing
// fields, then a LAME extension if `delay` is given.
std::string EncoderInfoFrame(uint32_t bits, std::string_view tag,
                             std::optional<int> delay = {}, int padding = 0) {
  const FrameHeader header = Decode(bits);
  std::string frame(header.length, '\0');
  frame.replace(0, 4, HeaderBytes(bits));
  const size_t at = tag == "VBRI" ? 36 : 4 + header.side_info_size;
  frame.replace(at, 4, tag);
  if (delay) {
    std::string lame = "LAME3.100";
    lame.resize(kLameExtensionSize, '\x22');
    lame.replace(21, 3, BigEndian(*delay << 12 | padding, 3));
    frame.replace(at + 8, lame.size(), lame);
  }
  return frame;
}

uint16_t Crc(const std::string& bytes) {
  return Crc16(0, reinterpret_cast<const unsigned char*>(bytes.data()),
               bytes.size());
}

// The same info frame as ffmpeg's encoder writes it: its own name on the
// extension, and the tag CRC over the frame's first 190 bytes, the CRC field
// and anything past the frame's end taken as zero.
std::string FfmpegInfoFrame(uint32_t bits, int delay, int padding) {
  std::string frame = EncoderInfoFrame(bits, "Info", delay, padding);
  const size_t lame = 4 + Decode(bits).side_info_size + 8;
  frame.replace(lame, 9, "Lavc59.37");
  frame.replace(lame + 34, 2, std::string(2, '\0'));
  std::string span = frame;
  span.resize(190, '\0');
  frame.replace(lame + 34, 2, BigEndian(Crc(span), 2));
  return frame;
}

// A segment as the encoder finishes it: its info frame's LAME extension
// gives the music length up to the end of `audio` and the CRC of `audio`,
// or `stated_crc`.
std::string EncodedSegment(const std::string& audio,
                           std::optional<uint16_t> stated_crc = {}) {
  std::string frame = EncoderInfoFrame(k128k, "Info", 576, 1000);
  constexpr size_t kLame = 36 + 8;  // after the side information and flags
  frame.replace(
      kLame + 28, 4,
      BigEndian(static_cast<uint32_t>(frame.size() + audio.size()), 4));
  frame.replace(kLame + 32, 2, BigEndian(stated_crc.value_or(Crc(audio)), 2));
  return frame + audio;
}

std::string Syncsafe(uint32_t value) {
  std::string bytes;
  for (int shift = 21; shift >= 0; shift -= 7)
    bytes.push_back(static_cast<char>((value >> shift) & 0x7F));
  return bytes;
}

// An ID3v2 frame: version 2 has 3-byte ids and sizes, version 4 syncsafe
// sizes.
std::string Id3Frame(int version, std::string_view id, std::string_view text) {
  const std::string body = std::string(1, '\0') + std::string(text);
  if (version == 2)
    return std::string(id) + BigEndian(static_cast<uint32_t>(body.size()), 3) +
           body;
  const std::string size =
      version == 4 ? Syncsafe(static_cast<uint32_t>(body.size()))
                   : BigEndian(static_cast<uint32_t>(body.size()), 4);
  return std::string(id) + size + std::string(2, '\0') + body;
}

uint32_t Crc32Of(const std::string& bytes) {
  return Crc32(0, reinterpret_cast<const unsigned char*>(bytes.data()),
               bytes.size());
}

// An extended header with a CRC: version 3 takes it over the frames,
// version 4 over all that follows the extended header.
std::string ExtendedHeader(int version, const std::string& frames,
                           int padding) {
  if (version == 3)
    return BigEndian(10, 4) + "\x80" + std::string(1, '\0') +
           BigEndian(padding, 4) + BigEndian(Crc32Of(frames), 4);
  const uint32_t crc = Crc32Of(frames + std::string(padding, '\0'));
  std::string crc_bytes;
  for (int shift = 28; shift >= 0; shift -= 7)
    crc_bytes.push_back(static_cast<char>((crc >> shift) & 0x7F));
  return Syncsafe(12) + "\x01\x20\x05" + crc_bytes;
}

// A zero after each 0xFF that a byte of 0xE0 or more or a zero follows,
// and after a last 0xFF.
std::string Unsynchronised(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    out.push_back(bytes[i]);
    const auto next =
        i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    if (static_cast<unsigned char>(bytes[i]) == 0xFF &&
        (next >= 0xE0 || next == 0))
      out.push_back('\0');
  }
  return out;
}

// A tag in the layout that `flags` asks for: unsynchronised (0x80), with
// an extended header and CRC (0x40, from version 3), with a footer (0x10,
// version 4).
std::string Id3v2(int version, const std::string& frames, int padding = 0,
                  uint8_t flags = 0) {
  const bool footer = version == 4 && (flags & 0x10);
  std::string body = frames + std::string(padding, '\0');
  if (version >= 3 && (flags & 0x40))
    body = ExtendedHeader(version, frames, padding) + body;
  if (version < 4 && (flags & 0x80)) body = Unsynchronised(body);
  const std::string size = Syncsafe(static_cast<uint32_t>(body.size()));
  std::string tag =
      "ID3" +
      std::string{static_cast<char>(version), '\0', static_cast<char>(flags)} +
      size + body;
  if (footer)
    tag += "3DI" +
           std::string{static_cast<char>(version), '\0',
                       static_cast<char>(flags)} +
           size;
  return tag;
}

std::string Id3v1() {
  std::string tag = "TAGA title";
  tag.resize(128, '\0');
  return tag;
}

std::string LittleEndian(uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i)
    bytes.push_back(static_cast<char>(value >> (8 * i)));
  return bytes;
}

// An APEv2 tag with header and footer around one item.
std::string ApeTag() {
  const std::string item = LittleEndian(5) + LittleEndian(0) + "Title" +
                           std::string(1, '\0') + "Hello";
  const uint32_t size = static_cast<uint32_t>(item.size() + 32);
  auto frame = [&](uint32_t flags) {
    return "APETAGEX" + LittleEndian(2000) + LittleEndian(size) +
           LittleEndian(1) + LittleEndian(flags) + std::string(8, '\0');
  };
  return frame(1u << 31 | 1u << 29) + item + frame(1u << 31);
}

std::string Lyrics3v2() {
  const std::string body =
      "LYRICSBEGININD00002" + std::string("11") + "LYR00005hello";
  char size[7];
  std::snprintf(size, sizeof size, "%06zu", body.size());
  return body + size + "LYRICS200";
}

// ---- Reading the output back ----

struct Joined {
  std::string tag;    // the ID3v2 tag in front
  std::string info;   // the info frame
  std::string audio;  // the rest
};

Joined Split(const std::string& output) {
  Joined joined;
  size_t at = 0;
  if (output.size() >= 10)
    at = Id3v2TagSize(reinterpret_cast<const unsigned char*>(output.data()));
  joined.tag = output.substr(0, at);
  if (output.size() < at + 4) return joined;
  const std::optional<FrameHeader> header = ParseFrameHeader(
      reinterpret_cast<const unsigned char*>(output.data() + at));
  if (!header) return joined;
  joined.info = output.substr(at, header->length);
  joined.audio = output.substr(at + header->length);
  return joined;
}

uint32_t BigEndianAt(const std::string& bytes, size_t at, int size) {
  uint32_t value = 0;
  for (int i = 0; i < size; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

struct JoinRun {
  JoinResult result;
  Joined joined;
  std::vector<std::string> warnings;
};

// Joins segments named seg1.mp3, seg2.mp3, ...; stops at the first failure.
JoinRun JoinSegments(const std::vector<std::string>& segments,
                     CleanJoinOptions options = {}) {
  JoinRun run;
  MemorySink sink;
  CleanJoiner joiner(sink, options, [&](const std::string& warning) {
    run.warnings.push_back(warning);
  });
  for (size_t i = 0; i < segments.size() && run.result.ok(); ++i) {
    MemorySource source(segments[i]);
    run.result =
        joiner.AddSegment(source, "seg" + std::to_string(i + 1) + ".mp3");
  }
  if (run.result.ok()) run.result = joiner.Finish();
  run.joined = Split(sink.data);
  return run;
}

// ---- Joining ----

struct JoinCase {
  std::string name;
  std::vector<std::string> segments;
  std::string audio;  // the audio frames expected, in order
  std::vector<std::string> warnings;
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class CleanJoinTest : public testing::TestWithParam<JoinCase> {};

TEST_P(CleanJoinTest, KeepsEveryAudioFrameAndNothingElse) {
  const JoinCase& c = GetParam();
  const JoinRun run = JoinSegments(c.segments, {.keep_tags = false});
  ASSERT_TRUE(run.result.ok()) << run.result.reason;
  EXPECT_TRUE(run.joined.tag.empty());
  ASSERT_FALSE(run.joined.info.empty());
  EXPECT_EQ(run.joined.audio.size(), c.audio.size());
  EXPECT_TRUE(run.joined.audio == c.audio);
  EXPECT_THAT(run.warnings, ElementsAreArray(c.warnings));
}

std::string LongMixedSegment() {
  // Two and a half windows: frames straddle the read window's edges.
  std::string segment;
  for (int i = 0; segment.size() < CleanJoiner::kWindowSize * 5 / 2; ++i)
    segment += MpegFrame(i % 3 == 0   ? k160k
                         : i % 3 == 1 ? k128k
                                      : k128kPadded,
                         i);
  return segment;
}

const std::string kCutFrame = MpegFrame(k128k, 9).substr(0, 100);
const std::string kZeros(400000, '\0');

// Bytes that hold no frame header, none of them zero.
std::string Junk(size_t size) {
  std::string junk;
  for (size_t i = 0; i < size; ++i)
    junk.push_back(static_cast<char>(1 + (i * 7) % 200));
  return junk;
}

// The start of a WAV file: a header and 16-bit samples of a tone.
std::string Wav(size_t samples) {
  const uint32_t data_size = static_cast<uint32_t>(samples * 2);
  std::string wav =
      "RIFF" + LittleEndian(36 + data_size) + "WAVEfmt " + LittleEndian(16) +
      LittleEndian(1 | 1 << 16) + LittleEndian(44100) + LittleEndian(88200) +
      LittleEndian(2 | 16 << 16) + "data" + LittleEndian(data_size);
  for (size_t i = 0; i < samples; ++i) {
    const int value = static_cast<int>(12000 * std::sin(i * 0.07));
    wav.push_back(static_cast<char>(value & 0xFF));
    wav.push_back(static_cast<char>((value >> 8) & 0xFF));
  }
  return wav;
}
const std::string kStray = "stray" + HeaderBytes(k128k) + "bytes";

INSTANTIATE_TEST_SUITE_P(
    Segments, CleanJoinTest,
    testing::Values(
        JoinCase{"PlainFrames",
                 {Frames(k128k, 1, 2), Frames(k128kPadded, 3, 2)},
                 Frames(k128k, 1, 2) + Frames(k128kPadded, 3, 2),
                 {}},
        JoinCase{
            "DropsEachSegmentsInfoFrame",
            {EncoderInfoFrame(k128k, "Info", 576, 1000) + Frames(k128k, 1, 2),
             EncoderInfoFrame(k128k, "Xing") + MpegFrame(k160k, 3),
             EncoderInfoFrame(k128k, "VBRI") + MpegFrame(k128k, 4)},
            Frames(k128k, 1, 2) + MpegFrame(k160k, 3) + MpegFrame(k128k, 4),
            {}},
        JoinCase{
            "StripsTagsAtBothEnds",
            {Id3v2(4, Id3Frame(4, "TIT2", "a"), 5, 0x10) + Frames(k128k, 1, 2) +
                 ApeTag() + Id3v1(),
             Id3v2(3, Id3Frame(3, "TIT2", "b")) + MpegFrame(k128k, 3) +
                 Lyrics3v2() + Id3v1(),
             ApeTag() + MpegFrame(k128k, 4) +
                 Id3v2(4, Id3Frame(4, "TIT2", "c"), 0, 0x10)},
            Frames(k128k, 1, 2) + MpegFrame(k128k, 3) + MpegFrame(k128k, 4),
            {}},
        // Only a segment's first frame can be its info frame; later ones
        // are audio whatever they hold.
        JoinCase{
            "KeepsInfoLookalikesAfterTheFirstFrame",
            {MpegFrame(k128k, 1) + EncoderInfoFrame(k128k, "Info", 576, 1)},
            MpegFrame(k128k, 1) + EncoderInfoFrame(k128k, "Info", 576, 1),
            {}},
        JoinCase{"DropsACutOffLastFrame",
                 {Frames(k128k, 1, 2) + kCutFrame, MpegFrame(k128k, 3)},
                 Frames(k128k, 1, 3),
                 {"seg1.mp3: last frame cut off at byte 834, 100 bytes left "
                  "out"}},
        // The tag and the bytes after it hide the tag from the end; the
        // frame that runs into it is no whole frame.
        JoinCase{
            "DropsAFrameCutOffByATag",
            {Frames(k128k, 1, 2) + kCutFrame + Id3v1() + std::string(300, 'x'),
             MpegFrame(k128k, 3)},
            Frames(k128k, 1, 3),
            {"seg1.mp3: last frame cut off at byte 834, 100 bytes left "
             "out",
             "seg1.mp3: 428 bytes without a frame header at byte 934 "
             "skipped"}},
        JoinCase{"DropsAFewBytesAfterTheLastFrame",
                 {MpegFrame(k128k, 1) + "xyz", MpegFrame(k128k, 2)},
                 Frames(k128k, 1, 2),
                 {"seg1.mp3: last frame cut off at byte 417, 3 bytes left "
                  "out"}},
        JoinCase{"ResyncsOnlyOnAConfirmedHeader",
                 {MpegFrame(k128k, 1) + kStray + Frames(k128k, 2, 2)},
                 Frames(k128k, 1, 3),
                 {"seg1.mp3: 14 bytes without a frame header at byte 417 "
                  "skipped"}},
        JoinCase{"ReadsSegmentsLargerThanTheWindow",
                 {LongMixedSegment(), MpegFrame(k128k, 1)},
                 LongMixedSegment() + MpegFrame(k128k, 1),
                 {}},
        // A recorder or a download that made the file at its full size and
        // stopped early: the zeros are no lost audio.
        JoinCase{"JoinsFramesBeforeAZeroFilledEnd",
                 {MpegFrame(k128k, 1), MpegFrame(k128k, 2) + kZeros,
                  MpegFrame(k128k, 3)},
                 Frames(k128k, 1, 3),
                 {"seg2.mp3: 400000 bytes without a frame header at byte 417 "
                  "skipped"}},
        // Damage inside a segment, as much as its frames hold and no more.
        JoinCase{"JoinsASegmentWithAsMuchDamageAsFrames",
                 {Frames(k128k, 1, 1) + Junk(417) + MpegFrame(k128k, 2)},
                 Frames(k128k, 1, 2),
                 {"seg1.mp3: 417 bytes without a frame header at byte 417 "
                  "skipped"}}),
    [](const auto& info) { return info.param.name; });

TEST(CleanJoinWarningTest, EveryLineOfAManyTimesDamagedSegmentArrives) {
  // More lines than are held back until the segment's end.
  std::string segment;
  std::vector<std::string> expected;
  for (int i = 0; i < 150; ++i) {
    segment += Frames(k128k, 2 * i, 2);
    expected.push_back("seg1.mp3: 14 bytes without a frame header at byte " +
                       std::to_string(segment.size()) + " skipped");
    segment += kStray;
  }
  segment += MpegFrame(k128k, 1000);
  const JoinRun run = JoinSegments({segment});
  ASSERT_TRUE(run.result.ok()) << run.result.reason;
  EXPECT_THAT(run.warnings, ElementsAreArray(expected));
}

// ---- Refusals ----

struct RefusalCase {
  std::string name;
  std::vector<std::string> segments;
  std::string reason;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class CleanJoinRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(CleanJoinRefusalTest, RefusesWithOneLineNamingTheSegment) {
  const RefusalCase& c = GetParam();
  const JoinRun run = JoinSegments(c.segments);
  EXPECT_EQ(run.result.status, JoinStatus::kRefused);
  EXPECT_EQ(run.result.reason, c.reason);
  // Nothing said of bytes skipped: the refusal tells it all.
  EXPECT_THAT(run.warnings, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Segments, CleanJoinRefusalTest,
    testing::Values(
        RefusalCase{"SampleRate",
                    {Frames(k128k, 1, 2),
                     EncoderInfoFrame(k48kHz, "Xing") + Frames(k48kHz, 3, 2)},
                    "seg2.mp3: sample rate changes from 44100 Hz to 48000 Hz "
                    "at byte 0"},
        RefusalCase{"SampleRateWithinASegment",
                    {Frames(k128k, 1, 2) + Frames(k48kHz, 3, 2)},
                    "seg1.mp3: sample rate changes from 44100 Hz to 48000 Hz "
                    "at byte 834"},
        RefusalCase{"Version",
                    {MpegFrame(k128k, 1), Frames(kMpeg2, 2, 2)},
                    "seg2.mp3: MPEG version changes from MPEG-1 to MPEG-2 at "
                    "byte 0"},
        RefusalCase{"Channels",
                    {MpegFrame(k128k, 1),
                     Id3v2(3, Id3Frame(3, "TIT2", "m")) + Frames(kMono, 2, 2)},
                    "seg2.mp3: channel count changes from 2 to 1 at byte 22"},
        RefusalCase{"NotLayerIII",
                    {Frames(kLayerII, 1, 3)},
                    "seg1.mp3: Layer II frames at byte 0 (only Layer III can "
                    "be joined)"},
        RefusalCase{"FreeFormat",
                    {MpegFrame(k128k, 1), Frames(kFreeFormat, 2, 3)},
                    "seg2.mp3: free-format frames (no bitrate in their "
                    "headers) cannot be joined"},
        // A segment without a frame of the stream would leave a gap in the
        // recording with no word in the windows.
        RefusalCase{"NoFramesAtAll",
                    {Id3v2(3, Id3Frame(3, "TIT2", "x")), "no audio here"},
                    "seg1.mp3: no audio frames"},
        RefusalCase{
            "OnlyTags",
            {MpegFrame(k128k, 1), Id3v2(3, Id3Frame(3, "TIT2", "x")) + Id3v1(),
             MpegFrame(k128k, 2)},
            "seg2.mp3: no audio frames"},
        RefusalCase{
            "OnlyAnInfoFrame",
            {MpegFrame(k128k, 1), EncoderInfoFrame(k128k, "Info", 576, 1000)},
            "seg2.mp3: no audio frames"},
        RefusalCase{"AWavAsTheFirstSegment",
                    {Wav(3000), MpegFrame(k128k, 1)},
                    "seg1.mp3: no audio frames among its 6044 bytes"},
        RefusalCase{"AWavAsALaterSegment",
                    {MpegFrame(k128k, 1), Wav(3000), MpegFrame(k128k, 2)},
                    "seg2.mp3: no audio frames among its 6044 bytes"},
        RefusalCase{"ZerosFromACardError",
                    {MpegFrame(k128k, 1), kZeros, MpegFrame(k128k, 2)},
                    "seg2.mp3: no audio frames, only 400000 zero bytes"},
        // Zeros count as damage where frames follow them.
        RefusalCase{"ZerosBeforeAFrame",
                    {MpegFrame(k128k, 1), kZeros + MpegFrame(k128k, 2)},
                    "seg2.mp3: only 417 of its 400417 bytes between its tags "
                    "are audio frames"},
        RefusalCase{"MoreDamageThanFrames",
                    {MpegFrame(k128k, 1),
                     MpegFrame(k128k, 2) + Junk(835) + MpegFrame(k128k, 3)},
                    "seg2.mp3: only 834 of its 1669 bytes between its tags "
                    "are audio frames"}),
    [](const auto& info) { return info.param.name; });

// ---- The info frame ----

TEST(CleanJoinInfoTest, DescribesTheWholeStream) {
  const std::vector<std::string> segments = {
      EncoderInfoFrame(k128k, "Info", 576, 1000) + Frames(k128k, 1, 3),
      EncoderInfoFrame(k128k, "Info", 1105, 700) + Frames(k128kPadded, 4, 2)};
  const JoinRun run = JoinSegments(segments);
  ASSERT_TRUE(run.result.ok()) << run.result.reason;
  const std::string audio = Frames(k128k, 1, 3) + Frames(k128kPadded, 4, 2);
  ASSERT_TRUE(run.joined.audio == audio);

  // The encoder's own info frame bitrate, the stream's rate and mode, no
  // padding or CRC.
  const std::string& info = run.joined.info;
  EXPECT_EQ(info.size(), 417u);
  EXPECT_EQ(info.substr(0, 4), HeaderBytes(k128k));
  const auto* bytes = reinterpret_cast<const unsigned char*>(info.data());
  const std::optional<InfoFrameContent> content =
      ParseInfoFrame(bytes, *ParseFrameHeader(bytes));
  ASSERT_TRUE(content);
  // Padded and unpadded frames share one bitrate.
  EXPECT_EQ(content->kind, InfoKind::kInfo);
  EXPECT_EQ(BigEndianAt(info, 40, 4), 0x0Fu);
  EXPECT_EQ(BigEndianAt(info, 44, 4), 5u);
  const uint32_t bytes_field =
      static_cast<uint32_t>(info.size() + audio.size());
  EXPECT_EQ(BigEndianAt(info, 48, 4), bytes_field);
  // The table starts where the audio starts: after the info frame.
  EXPECT_EQ(static_cast<unsigned char>(info[52]), 256 * 417 / bytes_field);

  ASSERT_TRUE(content->lame_offset);
  const size_t lame = *content->lame_offset;
  EXPECT_EQ(content->encoder_delay, 576);    // from the first segment
  EXPECT_EQ(content->encoder_padding, 700);  // from the last
  EXPECT_EQ(BigEndianAt(info, lame + 28, 4), bytes_field);
  EXPECT_EQ(BigEndianAt(info, lame + 32, 2),
            Crc16(0, reinterpret_cast<const unsigned char*>(audio.data()),
                  audio.size()));
  EXPECT_EQ(BigEndianAt(info, lame + 34, 2), Crc16(0, bytes, lame + 34));
}

// Each encoder's info frame is left out and its extension carried over.
struct EncoderCase {
  std::string name;
  uint32_t bits;
  std::string info_frame;
};

void PrintTo(const EncoderCase& c, std::ostream* os) { *os << c.name; }

class CleanJoinEncoderTest : public testing::TestWithParam<EncoderCase> {};

TEST_P(CleanJoinEncoderTest, TakesTheInfoFrameWhereTheEncoderPutsIt) {
  const EncoderCase& c = GetParam();
  const JoinRun run = JoinSegments({c.info_frame + Frames(c.bits, 1, 3),
                                    c.info_frame + Frames(c.bits, 4, 2)});
  ASSERT_TRUE(run.result.ok()) << run.result.reason;
  EXPECT_TRUE(run.joined.audio == Frames(c.bits, 1, 5));
  const auto* bytes =
      reinterpret_cast<const unsigned char*>(run.joined.info.data());
  const std::optional<InfoFrameContent> content =
      ParseInfoFrame(bytes, *ParseFrameHeader(bytes));
  ASSERT_TRUE(content && content->lame_offset);
  EXPECT_EQ(content->encoder_delay, 1105);
  EXPECT_EQ(content->encoder_padding, 321);
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, CleanJoinEncoderTest,
    testing::Values(
        // lame -p: the tag where it would be without the CRC.
        EncoderCase{"CrcProtected", kWithCrc,
                    EncoderInfoFrame(kWithCrc, "Info", 1105, 321)},
        EncoderCase{"FfmpegMono", kMono, FfmpegInfoFrame(kMono, 1105, 321)},
        EncoderCase{"FfmpegMpeg2MonoShorterThanItsCrcSpan", kMpeg2Mono,
                    FfmpegInfoFrame(kMpeg2Mono, 1105, 321)},
        EncoderCase{"FfmpegMpeg1Stereo", k128k,
                    FfmpegInfoFrame(k128k, 1105, 321)}),
    [](const auto& info) { return info.param.name; });

TEST(CleanJoinInfoTest, SaysXingWhenBitratesDifferAndGrowsASmallFrame) {
  constexpr uint32_t k32k = 0xFFFB1000;  // 104 bytes: too small for the fields
  const JoinRun run = JoinSegments({Frames(k32k, 1, 2), MpegFrame(k128k, 3)});
  ASSERT_TRUE(run.result.ok()) << run.result.reason;
  EXPECT_EQ(run.joined.info.size(), 156u);  // 48k: room for 4 + 32 + 120
  EXPECT_EQ(run.joined.info.substr(36, 4), "Xing");
  EXPECT_EQ(BigEndianAt(run.joined.info, 44, 4), 3u);
}

// The LAME extension says CBR exactly when the header says "Info".
struct ModeCase {
  std::string name;
  int first_method;  // the first segment's extension's VBR method byte
  std::vector<uint32_t> frames;
  InfoKind kind;
  int method;   // the joined extension's
  int bitrate;  // its bitrate byte: the lowest when it changed mode
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class CleanJoinModeTest : public testing::TestWithParam<ModeCase> {};

TEST_P(CleanJoinModeTest, HeaderAndLameExtensionSayWhatTheStreamIs) {
  const ModeCase& c = GetParam();
  std::string info = EncoderInfoFrame(k128k, "Info", 576, 1000);
  // The extension follows the side information and the tag's flags.
  info[4 + 32 + 8 + 9] = static_cast<char>(c.first_method);
  std::string segment = info;
  std::string audio;
  for (size_t i = 0; i < c.frames.size(); ++i)
    audio += MpegFrame(c.frames[i], static_cast<int>(i));
  const JoinRun run = JoinSegments({segment + audio});
  ASSERT_TRUE(run.result.ok()) << run.result.reason;
  ASSERT_TRUE(run.joined.audio == audio);

  const std::string& joined = run.joined.info;
  const auto* bytes = reinterpret_cast<const unsigned char*>(joined.data());
  const std::optional<InfoFrameContent> content =
      ParseInfoFrame(bytes, *ParseFrameHeader(bytes));
  ASSERT_TRUE(content && content->lame_offset);
  const size_t lame = *content->lame_offset;
  EXPECT_EQ(content->kind, c.kind);
  // The revision in the high bits stays.
  EXPECT_EQ(static_cast<unsigned char>(joined[lame + 9]),
            (c.first_method & 0xF0) | c.method);
  EXPECT_EQ(content->vbr_method, c.method);
  EXPECT_EQ(static_cast<unsigned char>(joined[lame + 20]), c.bitrate);
  EXPECT_EQ(BigEndianAt(joined, lame + 34, 2), Crc16(0, bytes, lame + 34));
}

constexpr uint32_t k64k = 0xFFFB5000;  // 44.1 kHz: 208 bytes
constexpr int kFiller = 0x22;          // what EncoderInfoFrame fills in

INSTANTIATE_TEST_SUITE_P(
    Modes, CleanJoinModeTest,
    testing::Values(
        // A recorder whose quality setting changed between segments.
        ModeCase{"CbrSegmentsOfTwoBitrates",
                 0x01,
                 {k128k, k128kPadded, k64k, k64k, k128k},
                 InfoKind::kXing,
                 4,
                 64},
        ModeCase{"TwoPassCbrOfTwoBitratesWithARevision",
                 0x18,
                 {k128k, k160k},
                 InfoKind::kXing,
                 4,
                 128},
        ModeCase{"CbrOfOneBitrate",
                 0x01,
                 {k128k, k128kPadded, k128k},
                 InfoKind::kInfo,
                 1,
                 kFiller},
        ModeCase{"VbrOfManyBitrates",
                 0x04,
                 {k160k, k128k, k64k},
                 InfoKind::kXing,
                 4,
                 kFiller},
        ModeCase{"VbrThatKeptOneBitrate",
                 0x03,
                 {k128k, k128k},
                 InfoKind::kInfo,
                 1,
                 128},
        ModeCase{"UnknownModeSaysNothingWrong",
                 0x00,
                 {k128k, k64k},
                 InfoKind::kXing,
                 0,
                 kFiller}),
    [](const auto& info) { return info.param.name; });

TEST(CleanJoinInfoTest, TakesNoPaddingFromACutOffLastSegment) {
  const JoinRun run = JoinSegments(
      {EncoderInfoFrame(k128k, "Info", 576, 1000) + Frames(k128k, 1, 2),
       EncoderInfoFrame(k128k, "Info", 576, 800) + MpegFrame(k128k, 3) +
           kCutFrame});
  ASSERT_TRUE(run.result.ok()) << run.result.reason;
  const auto* bytes =
      reinterpret_cast<const unsigned char*>(run.joined.info.data());
  const std::optional<InfoFrameContent> content =
      ParseInfoFrame(bytes, *ParseFrameHeader(bytes));
  ASSERT_TRUE(content && content->lame_offset);
  EXPECT_EQ(content->encoder_delay, 576);
  EXPECT_EQ(content->encoder_padding, 0);
}

uint16_t MusicCrc(const std::string& info) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(info.data());
  const std::optional<InfoFrameContent> content =
      ParseInfoFrame(bytes, *ParseFrameHeader(bytes));
  EXPECT_TRUE(content && content->lame_offset);
  return content && content->lame_offset ? content->music_crc : 0;
}

TEST(CleanJoinInfoTest, MusicCrcCoversExactlyTheFramesKept) {
  // Each segment's own CRC covers all it holds; the cut-off frame and the
  // stray bytes are not kept, so their segments' CRCs no longer fit.
  const std::string first = Frames(k128k, 1, 3);
  const std::string cut = Frames(k128k, 4, 2) + kCutFrame;
  const std::string stray = MpegFrame(k128k, 6) + kStray + MpegFrame(k128k, 7);
  const JoinRun run = JoinSegments(
      {EncodedSegment(first), EncodedSegment(cut), EncodedSegment(stray)});
  ASSERT_TRUE(run.result.ok()) << run.result.reason;
  const std::string kept =
      first + Frames(k128k, 4, 2) + MpegFrame(k128k, 6) + MpegFrame(k128k, 7);
  ASSERT_TRUE(run.joined.audio == kept);
  EXPECT_EQ(MusicCrc(run.joined.info), Crc(kept));
}

TEST(CleanJoinInfoTest, TakesTheEncodersCrcWhenItCoversTheSameFrames) {
  // Reading every byte again would cost more than the copy: a segment whose
  // LAME extension reaches exactly to its end brings its own CRC.
  const std::string first = Frames(k128k, 1, 3);
  const std::string second = Frames(k128k, 4, 2);
  const JoinRun run =
      JoinSegments({EncodedSegment(first), EncodedSegment(second, 0x1234)});
  ASSERT_TRUE(run.result.ok()) << run.result.reason;
  EXPECT_EQ(MusicCrc(run.joined.info),
            Crc16Combine(Crc(first), 0x1234, second.size()));
}

// ---- The first segment's ID3v2 tag ----

struct TagCase {
  std::string name;
  std::string tag;       // the first segment's
  std::string expected;  // in front of the output
  std::vector<std::string> warnings;
};

void PrintTo(const TagCase& c, std::ostream* os) { *os << c.name; }

class CleanJoinTagTest : public testing::TestWithParam<TagCase> {};

TEST_P(CleanJoinTagTest, KeepsTheFirstTagWithoutItsLength) {
  const TagCase& c = GetParam();
  const std::string later_tag = Id3v2(3, Id3Frame(3, "TIT2", "later"));
  const JoinRun run = JoinSegments(
      {c.tag + Frames(k128k, 1, 2), later_tag + MpegFrame(k128k, 3) + Id3v1()});
  ASSERT_TRUE(run.result.ok()) << run.result.reason;
  EXPECT_TRUE(run.joined.tag == c.expected);
  EXPECT_TRUE(run.joined.audio == Frames(k128k, 1, 3));
  EXPECT_THAT(run.warnings, ElementsAreArray(c.warnings));

  const JoinRun without =
      JoinSegments({c.tag + Frames(k128k, 1, 2)}, {.keep_tags = false});
  ASSERT_TRUE(without.result.ok());
  EXPECT_THAT(without.joined.tag, IsEmpty());
}

const std::string kTitle3 = Id3Frame(3, "TIT2", "Part 1");
const std::string kArtist3 = Id3Frame(3, "TPE1", "Someone");
const std::string kLength3 = Id3Frame(3, "TLEN", "3000");
// Private bytes that look like sync words, ending in 0xFF.
const std::string kBinary3 =
    Id3Frame(3, "PRIV", std::string("x\xFF\xE0\xFF\0\xFF\xFB\xFF", 8));
// A cover's worth of such bytes, more than is read at a time.
std::string Cover3() {
  std::string cover;
  for (int i = 0; cover.size() < 150000; ++i)
    cover += i % 3 == 0 ? std::string("\xFF\xFB\x90", 3)
                        : std::string(1, static_cast<char>(i * 7));
  return Id3Frame(3, "APIC", cover);
}
const std::string kTitle4 = Id3Frame(4, "TIT2", "Part 1");
const std::string kLength4 = Id3Frame(4, "TLEN", std::string(200, '7'));

INSTANTIATE_TEST_SUITE_P(
    Tags, CleanJoinTagTest,
    testing::Values(
        TagCase{"Version3",
                Id3v2(3, kTitle3 + kLength3 + kArtist3, 20),
                Id3v2(3, kTitle3 + kArtist3, 20),
                {}},
        TagCase{"Version4WithFooter",
                Id3v2(4, kLength4 + kTitle4, 0, 0x10),
                Id3v2(4, kTitle4, 0, 0x10),
                {}},
        TagCase{"Version2",
                Id3v2(2, Id3Frame(2, "TT2", "x") + Id3Frame(2, "TLE", "9")),
                Id3v2(2, Id3Frame(2, "TT2", "x")),
                {}},
        TagCase{
            "WithoutLength", Id3v2(3, kTitle3, 4), Id3v2(3, kTitle3, 4), {}},
        // Before version 4 unsynchronisation covers the whole tag; the
        // frames are found in the bytes it stands for, and the tag written
        // unsynchronised again. A 0xFF before the length frame meets what
        // followed it.
        TagCase{"Version3UnsynchronisedBeforePadding",
                Id3v2(3, kTitle3 + kBinary3 + kLength3, 10, 0x80),
                Id3v2(3, kTitle3 + kBinary3, 10, 0x80),
                {}},
        TagCase{"Version3UnsynchronisedEndingIn0xFF",
                Id3v2(3, kBinary3 + kLength3 + kArtist3 + kBinary3, 0, 0x80),
                Id3v2(3, kBinary3 + kArtist3 + kBinary3, 0, 0x80),
                {}},
        TagCase{"Version3UnsynchronisedCover",
                Id3v2(3, Cover3() + kLength3 + kTitle3, 100, 0x80),
                Id3v2(3, Cover3() + kTitle3, 100, 0x80),
                {}},
        TagCase{"Version3ExtendedHeaderWithCrc",
                Id3v2(3, kTitle3 + kLength3 + kArtist3, 20, 0x40),
                Id3v2(3, kTitle3 + kArtist3, 20, 0x40),
                {}},
        TagCase{"Version3UnsynchronisedWithCrc",
                Id3v2(3, kBinary3 + kLength3 + kTitle3, 8, 0xC0),
                Id3v2(3, kBinary3 + kTitle3, 8, 0xC0),
                {}},
        TagCase{"Version4ExtendedHeaderCrcAndFooter",
                Id3v2(4, kTitle4 + kLength4, 30, 0x50),
                Id3v2(4, kTitle4, 30, 0x50),
                {}},
        // Version 4 unsynchronises each frame on its own: the frames are
        // taken as they stand.
        TagCase{"Version4Unsynchronised",
                Id3v2(4, kLength4 + kTitle4, 0, 0x80),
                Id3v2(4, kTitle4, 0, 0x80),
                {}},
        TagCase{"Version2Unsynchronised",
                Id3v2(2, Id3Frame(2, "TLE", "9") + Id3Frame(2, "TT2", "\xFF"),
                      0, 0x80),
                Id3v2(2, Id3Frame(2, "TT2", "\xFF"), 0, 0x80),
                {}},
        // What no reader can take apart is left out, and said so.
        TagCase{"Version2Compressed",
                Id3v2(2, Id3Frame(2, "TT2", "x"), 0, 0x40),
                "",
                {"seg1.mp3: ID3v2 tag left out, it is marked compressed, and "
                 "ID3v2.2 never defined a compression"}},
        TagCase{"UnknownVersion",
                Id3v2(5, kTitle3 + kLength3),
                "",
                {"seg1.mp3: ID3v2 tag left out, its version 2.5 is unknown"}},
        TagCase{"FrameRunningPastTheTag",
                Id3v2(3, kTitle3 + "TLEN" + BigEndian(500, 4) +
                             std::string(2, '\0') + "3"),
                "",
                {"seg1.mp3: ID3v2 tag left out, its frames could not be "
                 "read"}},
        TagCase{"ExtendedHeaderOfAnImpossibleSize",
                "ID3" + std::string{3, 0, 0x40} + Syncsafe(14) +
                    BigEndian(1000, 4) + std::string(10, '\0'),
                "",
                {"seg1.mp3: ID3v2 tag left out, its extended header could "
                 "not be read"}}),
    [](const auto& info) { return info.param.name; });

TEST(CleanJoinTagTest, Crc32IsTheOneId3v2Names) {
  EXPECT_EQ(Crc32Of("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32(Crc32Of("1234"),
                  reinterpret_cast<const unsigned char*>("56789"), 5),
            0xCBF43926u);
}

// ---- Failures ----

TEST(CleanJoinFailureTest, AReadErrorNamesTheSegmentAndEndsTheJoin) {
  MemorySink sink;
  CleanJoiner joiner(sink, {}, nullptr);
  MemorySource first(Frames(k128k, 1, 3));
  ASSERT_TRUE(joiner.AddSegment(first, "seg1.mp3").ok());
  MemorySource second(Frames(k128k, 4, 3));
  second.fail_from = 500;
  const JoinResult failed = joiner.AddSegment(second, "seg2.mp3");
  EXPECT_EQ(failed.status, JoinStatus::kReadFailed);
  EXPECT_EQ(failed.reason, "seg2.mp3");
  MemorySource third(Frames(k128k, 7, 3));
  EXPECT_EQ(joiner.AddSegment(third, "seg3.mp3").status,
            JoinStatus::kReadFailed);
  EXPECT_EQ(joiner.Finish().status, JoinStatus::kReadFailed);
}

TEST(CleanJoinFailureTest, AFullSinkIsAWriteFailureNeverSuccess) {
  // A tag copied as it is, and one written anew.
  for (const std::string& tag :
       {Id3v2(3, kTitle3), Id3v2(3, Cover3() + kLength3, 0, 0x80)}) {
    for (uint64_t capacity : {0, 100, 2000, 200000}) {
      MemorySink sink;
      sink.capacity = capacity;
      CleanJoiner joiner(sink, {}, nullptr);
      MemorySource segment(tag + Frames(k128k, 1, 500));
      JoinResult result = joiner.AddSegment(segment, "seg1.mp3");
      if (result.ok()) result = joiner.Finish();
      EXPECT_EQ(result.status, JoinStatus::kWriteFailed) << capacity;
    }
  }
}

TEST(CleanJoinFailureTest, AReadErrorInTheTagNamesTheSegment) {
  for (uint64_t fail_from : {5, 100, 100000}) {
    MemorySink sink;
    std::vector<std::string> warnings;
    CleanJoiner joiner(sink, {}, [&](const std::string& warning) {
      warnings.push_back(warning);
    });
    MemorySource segment(Id3v2(3, Cover3() + kLength3, 0, 0x80) +
                         Frames(k128k, 1, 3));
    segment.fail_from = fail_from;
    const JoinResult result = joiner.AddSegment(segment, "seg1.mp3");
    EXPECT_EQ(result.status, JoinStatus::kReadFailed) << fail_from;
    EXPECT_EQ(result.reason, "seg1.mp3");
    EXPECT_THAT(warnings, IsEmpty());
  }
}

}  // namespace
}  // namespace segjoin
