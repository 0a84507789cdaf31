#include "merge/clean_join.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "merge/mp3_frame.h"
#include "merge/test_support.h"

namespace segjoin {
namespace {

using testing::ElementsAreArray;
using testing::IsEmpty;

// ---- In-memory segments and output ----

class MemorySource : public ByteSource {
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

std::string HeaderBytes(uint32_t bits) {
  return {static_cast<char>(bits >> 24), static_cast<char>(bits >> 16),
          static_cast<char>(bits >> 8), static_cast<char>(bits)};
}

FrameHeader Decode(uint32_t bits) {
  const std::string bytes = HeaderBytes(bits);
  return *ParseFrameHeader(
      reinterpret_cast<const unsigned char*>(bytes.data()));
}

// A frame whose body depends on `seed` and holds no 0xFF, so that nothing
// in it looks like a frame header.
std::string Frame(uint32_t bits, int seed) {
  std::string frame = HeaderBytes(bits);
  const FrameHeader header = Decode(bits);
  const size_t length = header.free_format() ? 400 : header.length;
  for (size_t i = frame.size(); i < length; ++i)
    frame.push_back(static_cast<char>((seed * 37 + i * 11) % 255));
  return frame;
}

std::string Frames(uint32_t bits, int first_seed, int count) {
  std::string frames;
  for (int i = 0; i < count; ++i) frames += Frame(bits, first_seed + i);
  return frames;
}

std::string BigEndian(uint32_t value, int size) {
  std::string bytes;
  for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
    bytes.push_back(static_cast<char>(value >> shift));
  return bytes;
}

// An info frame as an encoder writes it: the tag after the side
// information, no Xing fields, then a LAME extension if `delay` is given.
std::string EncoderInfoFrame(uint32_t bits, std::string_view tag,
                             std::optional<int> delay = {}, int padding = 0) {
  const FrameHeader header = Decode(bits);
  std::string frame(header.length, '\0');
  frame.replace(0, 4, HeaderBytes(bits));
  const size_t at = tag == "VBRI" ? 36 : header.side_info_end();
  frame.replace(at, 4, tag);
  if (delay) {
    std::string lame = "LAME3.100";
    lame.resize(kLameExtensionSize, '\x22');
    lame.replace(21, 3, BigEndian(*delay << 12 | padding, 3));
    frame.replace(at + 8, lame.size(), lame);
  }
  return frame;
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

std::string Id3v2(int version, const std::string& frames, int padding = 0,
                  uint8_t flags = 0) {
  const bool footer = version == 4 && (flags & 0x10);
  const std::string size =
      Syncsafe(static_cast<uint32_t>(frames.size() + padding));
  std::string tag =
      "ID3" +
      std::string{static_cast<char>(version), '\0', static_cast<char>(flags)} +
      size + frames + std::string(padding, '\0');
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
  // About 1.4 MiB: frames straddle the read window's edges.
  std::string segment;
  for (int i = 0; i < 3000; ++i)
    segment += Frame(i % 3 == 0 ? k160k : i % 3 == 1 ? k128k : k128kPadded, i);
  return segment;
}

const std::string kCutFrame = Frame(k128k, 9).substr(0, 100);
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
             EncoderInfoFrame(k128k, "Xing") + Frame(k160k, 3),
             EncoderInfoFrame(k128k, "VBRI") + Frame(k128k, 4)},
            Frames(k128k, 1, 2) + Frame(k160k, 3) + Frame(k128k, 4),
            {}},
        JoinCase{"StripsTagsAtBothEnds",
                 {Id3v2(4, Id3Frame(4, "TIT2", "a"), 5, 0x10) +
                      Frames(k128k, 1, 2) + ApeTag() + Id3v1(),
                  Id3v2(3, Id3Frame(3, "TIT2", "b")) + Frame(k128k, 3) +
                      Lyrics3v2() + Id3v1(),
                  ApeTag() + Frame(k128k, 4) +
                      Id3v2(4, Id3Frame(4, "TIT2", "c"), 0, 0x10)},
                 Frames(k128k, 1, 2) + Frame(k128k, 3) + Frame(k128k, 4),
                 {}},
        // Only a segment's first frame can be its info frame; later ones
        // are audio whatever they hold.
        JoinCase{"KeepsInfoLookalikesAfterTheFirstFrame",
                 {Frame(k128k, 1) + EncoderInfoFrame(k128k, "Info", 576, 1)},
                 Frame(k128k, 1) + EncoderInfoFrame(k128k, "Info", 576, 1),
                 {}},
        JoinCase{"DropsACutOffLastFrame",
                 {Frames(k128k, 1, 2) + kCutFrame, Frame(k128k, 3)},
                 Frames(k128k, 1, 3),
                 {"seg1.mp3: last frame cut off at byte 834, 100 bytes left "
                  "out"}},
        JoinCase{"DropsAFewBytesAfterTheLastFrame",
                 {Frame(k128k, 1) + "xyz", Frame(k128k, 2)},
                 Frames(k128k, 1, 2),
                 {"seg1.mp3: last frame cut off at byte 417, 3 bytes left "
                  "out"}},
        JoinCase{"ResyncsOnlyOnAConfirmedHeader",
                 {Frame(k128k, 1) + kStray + Frames(k128k, 2, 2)},
                 Frames(k128k, 1, 3),
                 {"seg1.mp3: 14 bytes without a frame header at byte 417 "
                  "skipped"}},
        JoinCase{"ReadsSegmentsLargerThanTheWindow",
                 {LongMixedSegment(), Frame(k128k, 1)},
                 LongMixedSegment() + Frame(k128k, 1),
                 {}},
        JoinCase{"SkipsASegmentWithoutFrames",
                 {Frame(k128k, 1), Id3v2(3, Id3Frame(3, "TIT2", "x")) + Id3v1(),
                  Frame(k128k, 2)},
                 Frames(k128k, 1, 2),
                 {"seg2.mp3: no audio frames"}}),
    [](const auto& info) { return info.param.name; });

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
                    {Frame(k128k, 1), Frames(kMpeg2, 2, 2)},
                    "seg2.mp3: MPEG version changes from MPEG-1 to MPEG-2 at "
                    "byte 0"},
        RefusalCase{"Channels",
                    {Frame(k128k, 1),
                     Id3v2(3, Id3Frame(3, "TIT2", "m")) + Frames(kMono, 2, 2)},
                    "seg2.mp3: channel count changes from 2 to 1 at byte 22"},
        RefusalCase{"NotLayerIII",
                    {Frames(kLayerII, 1, 3)},
                    "seg1.mp3: Layer II frames at byte 0 (only Layer III can "
                    "be joined)"},
        RefusalCase{"FreeFormat",
                    {Frame(k128k, 1), Frames(kFreeFormat, 2, 3)},
                    "seg2.mp3: free-format frames (no bitrate in their "
                    "headers) cannot be joined"},
        RefusalCase{"NoFrames",
                    {Id3v2(3, Id3Frame(3, "TIT2", "x")), "no audio here"},
                    "no audio frames in the series"}),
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

TEST(CleanJoinInfoTest, SaysXingWhenBitratesDifferAndGrowsASmallFrame) {
  constexpr uint32_t k32k = 0xFFFB1000;  // 104 bytes: too small for the fields
  const JoinRun run = JoinSegments({Frames(k32k, 1, 2), Frame(k128k, 3)});
  ASSERT_TRUE(run.result.ok()) << run.result.reason;
  EXPECT_EQ(run.joined.info.size(), 156u);  // 48k: room for 4 + 32 + 120
  EXPECT_EQ(run.joined.info.substr(36, 4), "Xing");
  EXPECT_EQ(BigEndianAt(run.joined.info, 44, 4), 3u);
}

TEST(CleanJoinInfoTest, TakesNoPaddingFromACutOffLastSegment) {
  const JoinRun run = JoinSegments(
      {EncoderInfoFrame(k128k, "Info", 576, 1000) + Frames(k128k, 1, 2),
       EncoderInfoFrame(k128k, "Info", 576, 800) + Frame(k128k, 3) +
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
      {c.tag + Frames(k128k, 1, 2), later_tag + Frame(k128k, 3) + Id3v1()});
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
        // Unsynchronisation before version 4 covers the frames: they
        // cannot be taken apart safely.
        TagCase{"Unsynchronised",
                Id3v2(3, kTitle3 + kLength3, 0, 0x80),
                "",
                {"seg1.mp3: ID3v2 tag left out, its layout does not allow "
                 "removing its length frame"}}),
    [](const auto& info) { return info.param.name; });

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
  for (uint64_t capacity : {0, 100, 2000}) {
    MemorySink sink;
    sink.capacity = capacity;
    CleanJoiner joiner(sink, {}, nullptr);
    MemorySource segment(Id3v2(3, kTitle3) + Frames(k128k, 1, 10));
    JoinResult result = joiner.AddSegment(segment, "seg1.mp3");
    if (result.ok()) result = joiner.Finish();
    EXPECT_EQ(result.status, JoinStatus::kWriteFailed) << capacity;
  }
}

// ---- The real encoder and the real readers ----
//
// Series are encoded at test time by sox and lame, joined through files as
// the program would, and judged by the readers people use.

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The command's standard output and error together, and whether it exited
// with 0.
std::pair<bool, std::string> RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {false, ""};
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, got);
  return {pclose(pipe) == 0, output};
}

bool HaveTool(const std::string& tool) {
  return RunCommand("command -v " + tool).first;
}

class FileSource : public ByteSource {
 public:
  explicit FileSource(const std::string& path)
      : fd_(open(path.c_str(), O_RDONLY)) {
    struct stat info;
    if (fd_ >= 0 && fstat(fd_, &info) == 0) size_ = info.st_size;
  }
  ~FileSource() override {
    if (fd_ >= 0) close(fd_);
  }
  uint64_t size() const override { return size_; }
  std::optional<size_t> ReadAt(uint64_t offset, char* data,
                               size_t size) override {
    const ssize_t got = pread(fd_, data, size, static_cast<off_t>(offset));
    if (got < 0) return std::nullopt;
    return static_cast<size_t>(got);
  }

 private:
  int fd_;
  uint64_t size_ = 0;
};

// Written under a hidden name and renamed over `path` on Commit, as the
// program's staging does; dropped uncommitted, it leaves nothing.
class StagedFileSink : public ByteSink {
 public:
  explicit StagedFileSink(std::string path)
      : path_(std::move(path)),
        staging_(path_ + ".part"),
        fd_(open(staging_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644)) {}
  ~StagedFileSink() override {
    if (fd_ >= 0) close(fd_);
    if (!committed_) unlink(staging_.c_str());
  }
  uint64_t size() const override { return size_; }
  bool Append(const char* data, size_t size) override {
    if (!WriteAll(size_, data, size)) return false;
    size_ += size;
    return true;
  }
  bool WriteAt(uint64_t offset, const char* data, size_t size) override {
    return offset + size <= size_ && WriteAll(offset, data, size);
  }
  bool Commit() {
    committed_ = fd_ >= 0 && close(fd_) == 0 &&
                 rename(staging_.c_str(), path_.c_str()) == 0;
    fd_ = -1;
    return committed_;
  }

 private:
  bool WriteAll(uint64_t offset, const char* data, size_t size) {
    return fd_ >= 0 && pwrite(fd_, data, size, static_cast<off_t>(offset)) ==
                           static_cast<ssize_t>(size);
  }

  const std::string path_;
  const std::string staging_;
  int fd_;
  uint64_t size_ = 0;
  bool committed_ = false;
};

// The audio frames of an MP3 file, found by walking headers from the end of
// the leading ID3v2 tag, with the info frame and its LAME figures.
struct Walked {
  std::string tag;
  std::string info_frame;
  std::optional<InfoFrameContent> info;
  std::string audio;
  uint64_t frames = 0;
  uint64_t end = 0;  // where the walk stopped
  FrameHeader first;
};

Walked Walk(const std::string& file) {
  Walked walked;
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  uint64_t at = file.size() >= 10 ? Id3v2TagSize(bytes) : 0;
  walked.tag = file.substr(0, at);
  for (bool first = true; at + 4 <= file.size(); first = false) {
    const std::optional<FrameHeader> header = ParseFrameHeader(bytes + at);
    if (!header || header->free_format() || at + header->length > file.size())
      break;
    if (first) {
      walked.first = *header;
      walked.info = ParseInfoFrame(bytes + at, *header);
      if (walked.info) walked.info_frame = file.substr(at, header->length);
    }
    if (!first || !walked.info) {
      walked.audio.append(file, at, header->length);
      ++walked.frames;
    }
    at += header->length;
  }
  walked.end = at;
  return walked;
}

// Half way into the first frame that starts past the middle of the file, as
// a recorder killed while writing leaves it.
size_t MidFrameCut(const std::string& file) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  size_t at = Id3v2TagSize(bytes);
  for (;;) {
    const FrameHeader header = *ParseFrameHeader(bytes + at);
    if (at > file.size() / 2) return at + header.length / 2;
    at += header.length;
  }
}

struct SegmentSpec {
  int rate;
  int channels;
  std::string lame_options;
};

struct SeriesCase {
  std::string name;
  std::vector<SegmentSpec> segments;
  int cut_segment = -1;      // this one loses its end in the middle of a frame
  std::string refusal = "";  // what the refusal says, if refused
};

void PrintTo(const SeriesCase& c, std::ostream* os) { *os << c.name; }

class CleanJoinReadersTest : public testing::TestWithParam<SeriesCase> {
 protected:
  void SetUp() override {
    for (const char* tool :
         {"sox", "lame", "ffprobe", "ffmpeg", "mediainfo", "mpg123"})
      if (!HaveTool(tool))
        GTEST_SKIP() << tool << " is not installed (scripts/test installs it)";
  }

  // Encodes segment `index` as a few seconds of a tone of its own.
  std::string Encode(size_t index, const SegmentSpec& spec) {
    const std::string wav = dir_.Path("tone" + std::to_string(index) + ".wav");
    const std::string mp3 =
        dir_.Path("part" + std::to_string(index + 1) + ".mp3");
    const auto [made, why] =
        RunCommand("sox -q -n -r " + std::to_string(spec.rate) + " -c " +
                   std::to_string(spec.channels) + " -b 16 " + Quoted(wav) +
                   " synth 2.3 sine " + std::to_string(300 + 110 * index) +
                   " vol 0.5 && lame --quiet " + spec.lame_options + " " +
                   Quoted(wav) + " " + Quoted(mp3));
    EXPECT_TRUE(made) << why;
    return mp3;
  }

  // A reader's figure in seconds, or nothing if it printed none.
  static std::optional<double> Seconds(const std::string& command,
                                       double scale = 1) {
    const auto [ran, output] = RunCommand(command);
    double value = 0;
    if (!ran || std::sscanf(output.c_str(), "%lf", &value) != 1)
      return std::nullopt;
    return value * scale;
  }

  // mpg123 reports the time decoded on its last progress line, after the
  // frame counts: "> 116+000  00:03.00+00:00.00 ...".
  static std::optional<double> Mpg123Seconds(const std::string& path) {
    auto [ran, output] = RunCommand("mpg123 -t -v " + Quoted(path));
    std::replace(output.begin(), output.end(), '\r', '\n');
    const size_t line = output.rfind("\n> ");
    int minutes = 0;
    double seconds = 0;
    if (!ran || line == std::string::npos ||
        std::sscanf(output.c_str() + line, "\n> %*d+%*d %d:%lf", &minutes,
                    &seconds) != 2)
      return std::nullopt;
    return minutes * 60 + seconds;
  }

  ScopedTempDir dir_;
};

TEST_P(CleanJoinReadersTest, EveryReaderSeesTheWholeSeries) {
  const SeriesCase& c = GetParam();
  std::vector<std::string> paths;
  std::string all_audio;
  std::optional<InfoFrameContent> first_info, last_info;
  for (size_t i = 0; i < c.segments.size(); ++i) {
    paths.push_back(Encode(i, c.segments[i]));
    std::string content = ReadFileOrEmpty(paths.back());
    if (static_cast<int>(i) == c.cut_segment) {
      content.resize(MidFrameCut(content));
      WriteFileOrDie(paths.back(), content);
    }
    const Walked segment = Walk(content);
    all_audio += segment.audio;
    if (i == 0) first_info = segment.info;
    last_info = segment.info;
  }

  const std::string output_path = dir_.Path("合成音频.mp3");
  const std::string earlier = "an earlier output";
  WriteFileOrDie(output_path, earlier);
  std::vector<std::string> warnings;
  JoinResult result;
  {
    StagedFileSink sink(output_path);
    CleanJoiner joiner(sink, {}, [&](const std::string& warning) {
      warnings.push_back(warning);
    });
    for (size_t i = 0; i < paths.size() && result.ok(); ++i) {
      FileSource source(paths[i]);
      result =
          joiner.AddSegment(source, "part" + std::to_string(i + 1) + ".mp3");
    }
    if (result.ok()) result = joiner.Finish();
    if (result.ok()) {
      ASSERT_TRUE(sink.Commit());
    }
  }

  if (!c.refusal.empty()) {
    EXPECT_EQ(result.status, JoinStatus::kRefused);
    EXPECT_EQ(result.reason, c.refusal);
    EXPECT_EQ(ReadFileOrEmpty(output_path), earlier);
    EXPECT_FALSE(FileExists(output_path + ".part"));
    return;
  }
  ASSERT_TRUE(result.ok()) << result.reason;
  if (c.cut_segment >= 0) {
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0],
                testing::StartsWith("part" + std::to_string(c.cut_segment + 1) +
                                    ".mp3: last frame cut off"));
  } else {
    EXPECT_THAT(warnings, IsEmpty());
  }

  // Every audio frame of the segments, byte for byte, and nothing after.
  const std::string output = ReadFileOrEmpty(output_path);
  const Walked joined = Walk(output);
  ASSERT_TRUE(joined.info) << "no info frame in front";
  EXPECT_EQ(joined.end, output.size());
  EXPECT_EQ(joined.audio.size(), all_audio.size());
  EXPECT_TRUE(joined.audio == all_audio);
  // lame writes the first part's length into TLEN, and sox believes it.
  EXPECT_EQ(joined.tag.find("TLEN"), std::string::npos);

  const double frame_seconds =
      static_cast<double>(joined.first.samples) / joined.first.sample_rate;
  const double length = joined.frames * frame_seconds;
  // mpg123 leaves out the first segment's encoder delay and the last one's
  // padding as the LAME extension gives them; without one it still leaves
  // out the decoder's own delay of 529 samples at the start.
  double gapless = length - 529.0 / joined.first.sample_rate;
  if (joined.info->lame_offset) {
    ASSERT_TRUE(first_info && first_info->lame_offset && last_info);
    gapless = length - static_cast<double>(first_info->encoder_delay +
                                           last_info->encoder_padding) /
                           joined.first.sample_rate;
  }
  // sox measures a constant-bitrate ("Info") stream by its bytes, and the
  // info frame's bytes count as one more frame there.
  const double sox_length =
      length + (joined.info->kind == InfoKind::kInfo ? frame_seconds : 0);

  const std::string file = Quoted(output_path);
  struct Reading {
    const char* reader;
    std::optional<double> seconds;
    double expected;
  };
  const Reading readings[] = {
      {"ffprobe",
       Seconds("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
               file),
       length},
      {"sox", Seconds("sox --i -D " + file), sox_length},
      {"mediainfo",
       Seconds("mediainfo '--Inform=General;%Duration%' " + file, 0.001),
       length},
      {"mpg123", Mpg123Seconds(output_path), gapless},
  };
  for (const Reading& reading : readings) {
    ASSERT_TRUE(reading.seconds) << reading.reader << " gave no length";
    EXPECT_NEAR(*reading.seconds, reading.expected, frame_seconds)
        << reading.reader;
  }
  const auto [decoded, errors] =
      RunCommand("ffmpeg -nostdin -v error -i " + file + " -f null -");
  EXPECT_TRUE(decoded);
  EXPECT_EQ(errors, "");
}

const SegmentSpec kVbr = {44100, 2, "-V 4"};

SegmentSpec TaggedCbr(int part) {
  return {44100, 2,
          "-b 128 --add-id3v2 --ta Recorder --tt 'Part " +
              std::to_string(part) + "'"};
}

INSTANTIATE_TEST_SUITE_P(
    Series, CleanJoinReadersTest,
    testing::Values(
        SeriesCase{"Vbr", {kVbr, kVbr, kVbr}},
        SeriesCase{"CbrWithId3v2AndId3v1",
                   {TaggedCbr(1), TaggedCbr(2), TaggedCbr(3)}},
        SeriesCase{"Voice16kHzMono32k",
                   {{16000, 1, "-b 32 -m m"},
                    {16000, 1, "-b 32 -m m"},
                    {16000, 1, "-b 32 -m m"}}},
        SeriesCase{"VbrWithASegmentCutMidFrame", {kVbr, kVbr, kVbr}, 1},
        SeriesCase{"A48kHzSegmentIsRefused",
                   {kVbr, {48000, 2, "-V 4"}, kVbr},
                   -1,
                   "part2.mp3: sample rate changes from 44100 Hz to 48000 Hz "
                   "at byte 0"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace segjoin
