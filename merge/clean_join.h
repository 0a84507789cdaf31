// The clean join: segments joined frame by frame, so that readers see one
// stream. Each segment's tags and info frame are left out, cut-off frames
// and stray bytes are dropped, and one info frame (Xing/Info with a table of
// contents and the first segment's LAME extension) in front tells readers
// the length of the whole. Every audio frame is copied byte for byte.
//
// It streams: memory stays at one read window (2 MiB) and a sampled list of
// frame offsets, whatever the length of the series.
#ifndef SEGJOIN_MERGE_CLEAN_JOIN_H_
#define SEGJOIN_MERGE_CLEAN_JOIN_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merge/file_system.h"
#include "merge/mp3_frame.h"

namespace segjoin {

// Where the joined stream goes.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Bytes appended so far.
  virtual uint64_t size() const = 0;
  virtual bool Append(const char* data, size_t size) = 0;
  // Overwrites bytes already appended.
  virtual bool WriteAt(uint64_t offset, const char* data, size_t size) = 0;
};

struct CleanJoinOptions {
  // Keep the first segment's ID3v2 tag in front (without its length frame).
  bool keep_tags = true;
};

enum class JoinStatus {
  kOk,
  // The series cannot be one stream; `reason` says why, in one line that
  // names the segment.
  kRefused,
  kReadFailed,   // `reason` is the segment's name
  kWriteFailed,  // the sink refused a write
};

struct JoinResult {
  JoinStatus status = JoinStatus::kOk;
  std::string reason;
  bool ok() const { return status == JoinStatus::kOk; }
};

class CleanJoiner {
 public:
  // Bytes read from a segment at a time. The frames read are appended in
  // runs of up to this size; runs of 1 MiB or more go to the staging file
  // without being gathered in its buffer first.
  static constexpr size_t kWindowSize = 2 << 20;

  // `warn` receives one line for each thing dropped that was not a tag or
  // info frame (cut-off frames, bytes without frame headers, a tag that
  // could not be carried over), once the segment's walk has ended; none
  // for a segment refused.
  using WarningCallback = std::function<void(const std::string&)>;

  CleanJoiner(ByteSink& sink, CleanJoinOptions options, WarningCallback warn);

  // Appends the segment's audio frames. A segment without a single audio
  // frame of the stream, or whose bytes between its tags are more other
  // bytes than frames (a zero-filled end not counted), is refused. After a
  // result other than kOk the joiner does nothing more and repeats that
  // result.
  JoinResult AddSegment(SegmentFile& segment, std::string_view name);

  // Writes the info frame into the room kept for it in front of the audio.
  // Refuses a series without a single audio frame.
  JoinResult Finish();

 private:
  class SegmentWalk;
  friend class SegmentWalk;

  // Lines for `warn_`, held until the segment's walk has ended.
  static constexpr size_t kMaxHeldWarnings = 100;
  void Warn(std::string line);
  void ReleaseWarnings();

  // Keeps the failure as the join's ending and returns it.
  JoinResult RecordFailure(JoinStatus status, std::string reason);
  // AddSegment's work, its warnings still held.
  JoinResult WalkSegment(SegmentFile& segment, std::string_view name);
  // Skips the leading tags at `start`; writes the first segment's ID3v2.
  std::optional<uint64_t> SkipLeadingTags(SegmentFile& segment,
                                          std::string_view name);
  // The end of the audio: `end` less any tags in front of it.
  std::optional<uint64_t> StripTrailingTags(SegmentFile& segment,
                                            uint64_t start, uint64_t end);
  // Appends the ID3v2 tag at the segment's start without its TLEN frames,
  // or says why it is left out.
  bool CopyTagWithoutLength(SegmentFile& segment, std::string_view name,
                            uint64_t tag_size);
  // Room for the info frame, kept once the first audio frame is known.
  bool ReserveInfoFrame(const FrameHeader& first_audio);

  ByteSink& sink_;
  const CleanJoinOptions options_;
  const WarningCallback warn_;
  std::vector<std::string> held_warnings_;
  std::vector<unsigned char> window_;
  std::optional<JoinResult> failure_;
  bool first_segment_ = true;

  // Fixed by the first audio frame: every later frame must match it.
  std::optional<FrameHeader> stream_;
  FrameHeader info_header_;
  uint64_t info_offset_ = 0;

  std::vector<unsigned char> lame_;  // the first segment's LAME extension
  std::optional<uint32_t> quality_;
  std::optional<int> info_bitrate_index_;  // of the first segment's info frame
  int encoder_delay_ = 0;
  int encoder_padding_ = 0;

  FrameOffsetSample frames_;
  uint64_t audio_bytes_ = 0;
  bool one_bitrate_ = true;
  int lowest_bitrate_kbps_ = 0;
  uint16_t music_crc_ = 0;
};

}  // namespace segjoin

#endif  // SEGJOIN_MERGE_CLEAN_JOIN_H_
