// --clean as a user runs it: series encoded at test time by sox and lame,
// joined by the command line, and judged by the readers people use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "cli/testing/run_cli.h"
#include "merge/mp3_frame.h"
#include "merge/naming.h"
#include "merge/testing/child_process.h"
#include "merge/testing/test_support.h"

namespace segjoin {
namespace {

using Result = CliResult;

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The shell command's standard output and error together, and whether it
// exited with 0.
std::pair<bool, std::string> RunCommand(const std::string& command) {
  ChildProcess shell;
  ChildOptions options;
  options.out = ChildStream::Pipe();
  options.err = ChildStream::SameAsOutput();
  std::string err;
  if (!shell.Start({"/bin/sh", "-c", command}, std::move(options), &err))
    return {false, err};
  std::string output = shell.ReadAll();
  const std::optional<ChildEnd> end = shell.Wait();
  return {end && !end->by_signal && end->code == 0, output};
}

bool HaveTool(const std::string& tool) {
  return RunCommand("command -v " + tool).first;
}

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

struct EncodedSegment {
  int rate;
  int channels;
  std::string lame_options;
};

// An ID3v2.3 tag as a tagger writes it for the first part, unsynchronised:
// its private bytes x FF E0 FF hold what would read as a sync word, broken
// by a zero. `length` puts the part's length (TLEN) after them. Without it
// the last 0xFF meets the padding, which takes a zero too.
std::string UnsynchronisedTag(bool length) {
  const auto frame = [](std::string_view id, const std::string& data,
                        size_t size) {
    const std::string size_bytes = {'\0', '\0', '\0', static_cast<char>(size)};
    return std::string(id) + size_bytes + std::string(2, '\0') + data;
  };
  const auto text = [&](std::string_view id, const std::string& value) {
    return frame(id, '\0' + value, value.size() + 1);
  };
  std::string body = text("TIT2", "Part 1") + text("TPE1", "Recorder") +
                     frame("PRIV", std::string("\0x\xFF\0\xE0\xFF", 6), 5);
  body += length ? text("TLEN", "2300") : std::string(1, '\0');
  body += std::string(16, '\0');
  return "ID3" + std::string{3, 0, '\x80', 0, 0, 0} +
         static_cast<char>(body.size()) + body;
}

// What happened to one segment of a series on its way to the folder.
enum class Damage {
  kCutMidFrame,  // a recorder killed while writing
  // A download that stopped half way into a file made at its full size:
  // zeros from the middle of a frame to the end.
  kZeroFilledEnd,
  kWav,        // the recorder's uncompressed file, named as a segment
  kCardZeros,  // 400,000 zero bytes, as a card's error leaves a file
};

struct SeriesCase {
  std::string name;
  std::vector<EncodedSegment> segments;
  int damaged_segment = -1;
  Damage damage = Damage::kCutMidFrame;
  bool no_tags = false;
  // Put in front of the first segment, and what is to be left of it.
  std::string first_tag = "";
  std::string first_tag_kept = "";
  // The segment refused and what the refusal says, if refused.
  int refused_segment = -1;
  std::string refusal = "";
};

void PrintTo(const SeriesCase& c, std::ostream* os) { *os << c.name; }

class CleanCommandLineTest : public testing::TestWithParam<SeriesCase> {
 protected:
  void SetUp() override {
    for (const char* tool :
         {"sox", "lame", "ffprobe", "ffmpeg", "mediainfo", "mpg123"})
      if (!HaveTool(tool))
        GTEST_SKIP() << tool << " is not installed (scripts/test installs it)";
  }

  // Encodes segment `index` as a few seconds of a tone of its own.
  std::string Encode(size_t index, const EncodedSegment& encoding) {
    const std::string wav = dir_.Path("tone" + std::to_string(index) + ".wav");
    const std::string mp3 = dir_.Path("p" + std::to_string(index + 1) + ".mp3");
    const auto [made, why] =
        RunCommand("sox -q -n -r " + std::to_string(encoding.rate) + " -c " +
                   std::to_string(encoding.channels) + " -b 16 " + Quoted(wav) +
                   " synth 2.3 sine " + std::to_string(300 + 110 * index) +
                   " vol 0.5 && lame --quiet " + encoding.lame_options + " " +
                   Quoted(wav) + " " + Quoted(mp3));
    EXPECT_TRUE(made) << why;
    return mp3;
  }

  // The segment `index` of a series as `damage` leaves it.
  std::string Damaged(const std::string& mp3, Damage damage, size_t index) {
    switch (damage) {
      case Damage::kCutMidFrame:
        return mp3.substr(0, MidFrameCut(mp3));
      case Damage::kZeroFilledEnd: {
        std::string cut = mp3.substr(0, MidFrameCut(mp3));
        cut.resize(mp3.size(), '\0');
        return cut;
      }
      case Damage::kWav:
        return ReadFileOrEmpty(
            dir_.Path("tone" + std::to_string(index) + ".wav"));
      case Damage::kCardZeros:
        return std::string(400000, '\0');
    }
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

TEST_P(CleanCommandLineTest, EveryReaderSeesTheWholeSeries) {
  const SeriesCase& c = GetParam();
  std::vector<std::string> paths;
  std::string all_audio;
  std::optional<InfoFrameContent> first_info, last_info;
  for (size_t i = 0; i < c.segments.size(); ++i) {
    paths.push_back(Encode(i, c.segments[i]));
    std::string content = ReadFileOrEmpty(paths.back());
    if (i == 0 && !c.first_tag.empty()) {
      content = c.first_tag + content;
      WriteFileOrDie(paths.back(), content);
    }
    if (static_cast<int>(i) == c.damaged_segment) {
      content = Damaged(content, c.damage, i);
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
  std::vector<std::string> args = {"--clean", "--dir", dir_.path(), "p", "1"};
  if (c.no_tags) args.insert(args.begin() + 1, "--no-tags");
  const Result result = RunCli(args);

  // The default mode's texts, one staged file and no chunk files.
  std::string progress;
  const size_t joined_count =
      c.refused_segment < 0 ? paths.size() : c.refused_segment;
  for (size_t i = 0; i < joined_count; ++i)
    progress += "已经处理到：" + SegmentFileName("p", int32_t(i + 1)) + "\n";
  std::vector<std::string> files = {"合成音频.mp3"};
  for (size_t i = 0; i < paths.size(); ++i)
    files.push_back(SegmentFileName("p", int32_t(i + 1)));
  for (size_t i = 0; i < paths.size(); ++i)
    files.push_back("tone" + std::to_string(i) + ".wav");
  std::sort(files.begin(), files.end());
  EXPECT_EQ(dir_.List(), files);

  if (c.refused_segment >= 0) {
    EXPECT_EQ(result.exit_code, kExitRefused);
    EXPECT_EQ(result.out, progress + "无法逐帧：p" +
                              std::to_string(c.refused_segment + 1) + ".mp3\n");
    EXPECT_EQ(result.err, "segjoin-cli: " + c.refusal + "\n");
    EXPECT_EQ(ReadFileOrEmpty(output_path), earlier);
    return;
  }
  ASSERT_EQ(result.exit_code, kExitCompleted) << result.err;
  EXPECT_EQ(result.out, progress + "处理完成\n");
  if (c.damaged_segment >= 0) {
    const std::string what =
        c.damage == Damage::kCutMidFrame
            ? "last frame cut off at byte [0-9]+, [0-9]+ bytes left out"
            : "[0-9]+ bytes without a frame header at byte [0-9]+ skipped";
    EXPECT_THAT(result.err,
                testing::MatchesRegex("segjoin-cli: p" +
                                      std::to_string(c.damaged_segment + 1) +
                                      "\\.mp3: " + what + "\n"));
  } else {
    EXPECT_EQ(result.err, "");
  }

  // Every audio frame of the segments, byte for byte, and nothing after.
  const std::string output = ReadFileOrEmpty(output_path);
  const Walked joined = Walk(output);
  ASSERT_TRUE(joined.info) << "no info frame in front";
  // The first segment's LAME extension is carried over whoever wrote it.
  EXPECT_EQ(joined.info->lame_offset.has_value(),
            first_info && first_info->lame_offset.has_value());
  EXPECT_EQ(joined.end, output.size());
  EXPECT_EQ(joined.audio.size(), all_audio.size());
  EXPECT_TRUE(joined.audio == all_audio);
  // The music CRC covers the audio frames kept, whichever way it was found,
  // and the extension says CBR exactly when the header says "Info": readers
  // take a CBR stream's length from its size and first bitrate.
  if (joined.info->lame_offset) {
    const int method = joined.info->vbr_method;
    EXPECT_EQ(method == 1 || method == 8, joined.info->kind == InfoKind::kInfo)
        << "VBR method " << method;
    EXPECT_EQ(
        joined.info->music_crc,
        Crc16(0, reinterpret_cast<const unsigned char*>(joined.audio.data()),
              joined.audio.size()));
  }
  // lame writes the first part's length into TLEN, and sox believes it.
  EXPECT_EQ(joined.tag.find("TLEN"), std::string::npos);
  // The first part's tag stays readable in front, unless --no-tags.
  const bool tagged =
      c.segments[0].lame_options.find("--tt") != std::string::npos ||
      !c.first_tag.empty();
  if (!c.first_tag.empty()) {
    EXPECT_TRUE(joined.tag == (c.no_tags ? "" : c.first_tag_kept));
  }
  EXPECT_EQ(RunCommand("ffprobe -v error -show_entries format_tags=title -of "
                       "csv=p=0 " +
                       Quoted(output_path))
                .second,
            tagged && !c.no_tags ? "Part 1\n" : "\n");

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

const EncodedSegment kVbr = {44100, 2, "-V 4"};

EncodedSegment TaggedCbr(int part) {
  return {44100, 2,
          "-b 128 --add-id3v2 --ta Recorder --tt 'Part " +
              std::to_string(part) + "'"};
}

INSTANTIATE_TEST_SUITE_P(
    Series, CleanCommandLineTest,
    testing::Values(
        SeriesCase{"Vbr", {kVbr, kVbr, kVbr}},
        SeriesCase{"CbrWithId3v2AndId3v1",
                   {TaggedCbr(1), TaggedCbr(2), TaggedCbr(3)}},
        SeriesCase{.name = "CbrWithTagsAndNoTagsOption",
                   .segments = {TaggedCbr(1), TaggedCbr(2)},
                   .no_tags = true},
        // A recorder whose quality setting changed between segments.
        SeriesCase{"CbrAt128And64And128",
                   {{44100, 2, "-b 128"},
                    {44100, 2, "-b 64 --resample 44.1"},
                    {44100, 2, "-b 128"}}},
        SeriesCase{.name = "CbrWithAnUnsynchronisedId3v23Tag",
                   .segments = {{44100, 2, "-b 128"}, {44100, 2, "-b 128"}},
                   .first_tag = UnsynchronisedTag(true),
                   .first_tag_kept = UnsynchronisedTag(false)},
        SeriesCase{"Voice16kHzMono32k",
                   {{16000, 1, "-b 32 -m m"},
                    {16000, 1, "-b 32 -m m"},
                    {16000, 1, "-b 32 -m m"}}},
        SeriesCase{.name = "VbrWithASegmentCutMidFrame",
                   .segments = {kVbr, kVbr, kVbr},
                   .damaged_segment = 1},
        SeriesCase{.name = "VbrWithASegmentFilledWithZerosAtItsEnd",
                   .segments = {kVbr, kVbr, kVbr},
                   .damaged_segment = 1,
                   .damage = Damage::kZeroFilledEnd},
        // Each frame carries a CRC, the info frame too.
        SeriesCase{"CrcProtectedVbr",
                   {{44100, 2, "-V 4 -p"}, {44100, 2, "-V 4 -p"}}},
        SeriesCase{.name = "A48kHzSegmentIsRefused",
                   .segments = {kVbr, {48000, 2, "-V 4"}, kVbr},
                   .refused_segment = 1,
                   .refusal = "p2.mp3: sample rate changes from 44100 Hz to "
                              "48000 Hz at byte 0"},
        // A segment that holds no audio of the stream is refused, not left
        // out: the windows would show no sign of the gap.
        SeriesCase{.name = "AWavAsTheSecondSegmentIsRefused",
                   .segments = {kVbr, kVbr, kVbr},
                   .damaged_segment = 1,
                   .damage = Damage::kWav,
                   .refused_segment = 1,
                   .refusal = "p2.mp3: no audio frames among its 405764 bytes"},
        SeriesCase{.name = "AWavAsTheFirstSegmentIsRefused",
                   .segments = {kVbr, kVbr},
                   .damaged_segment = 0,
                   .damage = Damage::kWav,
                   .refused_segment = 0,
                   .refusal = "p1.mp3: no audio frames among its 405764 bytes"},
        SeriesCase{
            .name = "ASegmentOfZerosIsRefused",
            .segments = {kVbr, kVbr, kVbr},
            .damaged_segment = 1,
            .damage = Damage::kCardZeros,
            .refused_segment = 1,
            .refusal = "p2.mp3: no audio frames, only 400000 zero bytes"}),
    [](const auto& info) { return info.param.name; });

// ffmpeg's encoder takes its LAME extension's tag CRC in a form of its own
// outside MPEG-1 stereo; the extension must still be found, or the joined
// file loses the encoder delay and padding.
TEST(EncoderInfoFrameTest, FindsTheLameExtensionThatFfmpegWrites) {
  for (const char* tool : {"sox", "ffmpeg"})
    if (!HaveTool(tool))
      GTEST_SKIP() << tool << " is not installed (scripts/test installs it)";
  ScopedTempDir dir;
  const struct {
    int rate;
    int channels;
  } encodings[] = {{44100, 1}, {44100, 2}, {22050, 1}, {22050, 2}, {11025, 1}};
  for (const auto& encoding : encodings) {
    const std::string name = std::to_string(encoding.rate) + " Hz, " +
                             std::to_string(encoding.channels) + " channels";
    const std::string wav = dir.Path("tone.wav");
    const std::string mp3 = dir.Path("tone.mp3");
    const auto [made, why] =
        RunCommand("sox -q -n -r " + std::to_string(encoding.rate) + " -c " +
                   std::to_string(encoding.channels) + " -b 16 " + Quoted(wav) +
                   " synth 1 sine 440 && ffmpeg -nostdin -y -v error -i " +
                   Quoted(wav) + " -c:a libmp3lame " + Quoted(mp3));
    ASSERT_TRUE(made) << why;
    const Walked walked = Walk(ReadFileOrEmpty(mp3));
    ASSERT_TRUE(walked.info) << name;
    ASSERT_TRUE(walked.info->lame_offset) << name;
    EXPECT_EQ(walked.info_frame.substr(*walked.info->lame_offset, 4), "Lavc")
        << name;
    EXPECT_GT(walked.info->encoder_delay, 0) << name;
  }
}

}  // namespace
}  // namespace segjoin
