#include "merge/clean_join.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "merge/clean_join_tag.h"

namespace segjoin {
namespace {

constexpr std::string_view kLayerNames[] = {"", "Layer I", "Layer II",
                                            "Layer III"};

// Reads until `size` bytes are in or the data ends: the count, or nothing
// after a read error.
std::optional<size_t> ReadFully(SegmentFile& source, uint64_t offset,
                                unsigned char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const std::optional<size_t> got = source.ReadAt(
        offset + done, reinterpret_cast<char*>(data) + done, size - done);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    done += *got;
  }
  return done;
}

std::string AtByte(uint64_t offset) {
  return " at byte " + std::to_string(offset);
}

// What makes `frame` at `pos` unfit to follow `stream`, for the refusal.
std::string DescribeChange(const std::optional<FrameHeader>& stream,
                           const FrameHeader& frame, uint64_t pos) {
  if (frame.layer != 3 || !stream)
    return std::string(kLayerNames[frame.layer]) + " frames" + AtByte(pos) +
           " (only Layer III can be joined)";
  std::string change;
  if (frame.version != stream->version)
    change = "MPEG version changes from " +
             std::string(VersionName(stream->version)) + " to " +
             std::string(VersionName(frame.version));
  else if (frame.sample_rate != stream->sample_rate)
    change = "sample rate changes from " + std::to_string(stream->sample_rate) +
             " Hz to " + std::to_string(frame.sample_rate) + " Hz";
  else
    change = "channel count changes from " +
             std::to_string(stream->channels()) + " to " +
             std::to_string(frame.channels());
  return change + AtByte(pos);
}

}  // namespace

// One segment's audio, walked frame by frame through the joiner's window.
// Accepted frames that follow each other in the segment are gathered into a
// run and appended in one piece when the window moves on.
class CleanJoiner::SegmentWalk {
 public:
  SegmentWalk(CleanJoiner& joiner, SegmentFile& source, std::string_view name,
              uint64_t end)
      : joiner_(joiner), source_(source), name_(name), end_(end) {}

  JoinResult Run(uint64_t start);

 private:
  // Makes [pos, pos + size) readable through At(), as far as the audio
  // goes: the count readable, or nothing after a failure (in failure_).
  std::optional<size_t> Fetch(uint64_t pos, size_t size);
  const unsigned char* At(uint64_t pos) const {
    return joiner_.window_.data() + (pos - base_);
  }
  bool Flush();

  // Whether a frame may join the stream where one is expected.
  bool Fits(const FrameHeader& header) const {
    return header.layer == 3 && !header.free_format() &&
           (!joiner_.stream_ || SameStream(header, *joiner_.stream_));
  }
  // Whether the header at `pos` is followed by another of the same stream,
  // or ends the audio exactly: a lone sync word in stray bytes is not.
  std::optional<bool> Confirmed(uint64_t pos, const FrameHeader& header);
  // The next confirmed header that fits, from `from`, or the end.
  std::optional<uint64_t> Resync(uint64_t from);
  // Takes the segment's first frame if it is an info frame.
  bool TakeInfoFrame(uint64_t pos, const FrameHeader& header);
  bool TakeAudioFrame(uint64_t pos, const FrameHeader& header);
  // Something in the segment is dropped: its own CRC no longer fits what is
  // kept, so the part kept so far is read again for the CRC.
  bool StopTrustingTagCrc();
  // A frame that no frame header follows may have been cut short where a
  // tag begins inside it; `tag` is then where. False after a failure.
  bool FindTagInside(uint64_t pos, const FrameHeader& header,
                     std::optional<uint64_t>& tag);
  // The frame at `pos` is cut off: the bytes up to `until` are left out.
  bool CutOff(uint64_t pos, uint64_t until);
  void Warn(const std::string& text) const {
    joiner_.Warn(std::string(name_) + ": " + text);
  }
  // Skipped bytes from `from` to the end: how many at their end are zero.
  // `nonzero_end_` was kept up to date while they were scanned.
  uint64_t ZeroTail(uint64_t from) const {
    return end_ - std::max(from, nonzero_end_);
  }
  // Notes where the last byte other than zero in a stretch skipped is.
  void NoteSkipped(uint64_t pos, size_t size);
  // A segment that is no audio of the stream, or mostly something else, is
  // refused rather than left out in silence.
  bool RefuseIfMostlyNotAudio();
  std::nullopt_t RecordFailure(JoinStatus status, std::string reason) {
    failure_ = joiner_.RecordFailure(status, std::move(reason));
    return std::nullopt;
  }

  CleanJoiner& joiner_;
  SegmentFile& source_;
  const std::string_view name_;
  uint64_t end_;  // where the audio ends; earlier if the file shrank

  uint64_t base_ = 0;  // the segment offset of window_[0]
  size_t filled_ = 0;
  uint64_t run_start_ = 0;
  uint64_t run_end_ = 0;

  JoinResult failure_;
  uint64_t frames_ = 0;
  // Bytes that were neither frames nor tags: skipped, or a frame cut off.
  // A stretch of zero bytes that reaches the end (a file the recorder or
  // a download made at full size and did not fill) does not count.
  uint64_t not_audio_ = 0;
  uint64_t zero_tail_ = 0;
  uint64_t nonzero_end_ = 0;    // past the last non-zero byte skipped
  std::optional<int> padding_;  // from the segment's LAME extension
  bool cut_ = false;

  // The music CRC: the segment's own, from its LAME extension, while the
  // audio kept is exactly what that CRC covers; else computed here.
  std::optional<uint16_t> tag_crc_;
  uint16_t crc_ = 0;
  uint64_t first_audio_ = 0;
  uint64_t audio_bytes_ = 0;
};

std::optional<size_t> CleanJoiner::SegmentWalk::Fetch(uint64_t pos,
                                                      size_t size) {
  const uint64_t wanted_end = std::min(end_, pos + size);
  if (pos >= base_ && wanted_end <= base_ + filled_) return wanted_end - pos;
  if (!Flush()) return std::nullopt;

  std::vector<unsigned char>& window = joiner_.window_;
  size_t kept = 0;
  if (pos >= base_ && pos < base_ + filled_) {
    kept = static_cast<size_t>(base_ + filled_ - pos);
    std::memmove(window.data(), window.data() + (pos - base_), kept);
  }
  base_ = pos;
  filled_ = kept;
  while (filled_ < window.size() && base_ + filled_ < end_) {
    const size_t wanted = static_cast<size_t>(
        std::min<uint64_t>(window.size() - filled_, end_ - base_ - filled_));
    const std::optional<size_t> got = source_.ReadAt(
        base_ + filled_, reinterpret_cast<char*>(window.data()) + filled_,
        wanted);
    if (!got) return RecordFailure(JoinStatus::kReadFailed, std::string(name_));
    // A file that shrank while open ends where its data ends.
    if (*got == 0) end_ = base_ + filled_;
    filled_ += *got;
  }
  return static_cast<size_t>(std::min(end_, pos + size) - pos);
}

bool CleanJoiner::SegmentWalk::Flush() {
  if (run_end_ == run_start_) return true;
  const unsigned char* data = At(run_start_);
  const size_t size = static_cast<size_t>(run_end_ - run_start_);
  // The CRC only goes into a LAME extension; without one it is not needed.
  if (!joiner_.lame_.empty() && !tag_crc_) crc_ = Crc16(crc_, data, size);
  run_start_ = run_end_;
  if (!joiner_.sink_.Append(reinterpret_cast<const char*>(data), size)) {
    RecordFailure(JoinStatus::kWriteFailed, "");
    return false;
  }
  return true;
}

std::optional<bool> CleanJoiner::SegmentWalk::Confirmed(
    uint64_t pos, const FrameHeader& header) {
  const size_t needed = header.length + FrameHeader::kSize;
  const std::optional<size_t> readable = Fetch(pos, needed);
  if (!readable) return std::nullopt;
  if (pos + header.length == end_) return true;
  if (*readable < needed) return false;
  const std::optional<FrameHeader> next =
      ParseFrameHeader(At(pos + header.length));
  return next && !next->free_format() && SameStream(*next, header);
}

std::optional<uint64_t> CleanJoiner::SegmentWalk::Resync(uint64_t from) {
  uint64_t pos = from;
  while (pos + FrameHeader::kSize <= end_) {
    const std::optional<size_t> readable = Fetch(pos, FrameHeader::kSize);
    if (!readable) return std::nullopt;
    if (*readable < FrameHeader::kSize) break;
    // Only where a header can start: at a 0xFF byte with room for 4 bytes.
    const size_t scan =
        static_cast<size_t>(base_ + filled_ - pos) - (FrameHeader::kSize - 1);
    const void* hit = std::memchr(At(pos), 0xFF, scan);
    if (!hit) {
      NoteSkipped(pos, scan);
      pos += scan;
      continue;
    }
    pos += static_cast<const unsigned char*>(hit) - At(pos);
    nonzero_end_ = pos + 1;
    const std::optional<FrameHeader> header = ParseFrameHeader(At(pos));
    if (header && Fits(*header)) {
      const std::optional<bool> confirmed = Confirmed(pos, *header);
      if (!confirmed) return std::nullopt;
      if (*confirmed) return pos;
    }
    ++pos;
  }
  // The last few bytes, too short for a header.
  const std::optional<size_t> rest = Fetch(pos, FrameHeader::kSize);
  if (!rest) return std::nullopt;
  NoteSkipped(pos, *rest);
  return end_;
}

void CleanJoiner::SegmentWalk::NoteSkipped(uint64_t pos, size_t size) {
  const unsigned char* bytes = At(pos);
  for (size_t i = size; i > 0; --i)
    if (bytes[i - 1] != 0) {
      nonzero_end_ = std::max(nonzero_end_, pos + i);
      return;
    }
}

bool CleanJoiner::SegmentWalk::RefuseIfMostlyNotAudio() {
  std::string why;
  if (frames_ == 0) {
    why = "no audio frames";
    if (not_audio_ > 0)
      why += " among its " + std::to_string(not_audio_ + zero_tail_) + " bytes";
    else if (zero_tail_ > 0)
      why += ", only " + std::to_string(zero_tail_) + " zero bytes";
  } else if (not_audio_ > audio_bytes_) {
    // Half lies far from what happens to recordings: a cut or a card error
    // costs a frame or a few clusters of a segment, and a file of another
    // kind holds a frame only by chance.
    why = "only " + std::to_string(audio_bytes_) + " of its " +
          std::to_string(audio_bytes_ + not_audio_) +
          " bytes between its tags are audio frames";
  } else {
    return false;
  }
  failure_ = joiner_.RecordFailure(JoinStatus::kRefused,
                                   std::string(name_) + ": " + why);
  return true;
}

bool CleanJoiner::SegmentWalk::TakeInfoFrame(uint64_t pos,
                                             const FrameHeader& header) {
  const std::optional<InfoFrameContent> info = ParseInfoFrame(At(pos), header);
  if (!info) return false;
  if (info->lame_offset) padding_ = info->encoder_padding;
  if (joiner_.first_segment_) {
    joiner_.quality_ = info->quality;
    joiner_.info_bitrate_index_ = header.bitrate_index;
    if (info->lame_offset) {
      const unsigned char* lame = At(pos) + *info->lame_offset;
      joiner_.lame_.assign(lame, lame + kLameExtensionSize);
      joiner_.encoder_delay_ = info->encoder_delay;
    }
  }
  // Reading every byte for the CRC would cost more than the whole copy; the
  // encoder's own CRC covers the same frames when its music length reaches
  // exactly to the end of the audio and nothing in between is dropped.
  if (info->lame_offset && info->music_length == end_ - pos)
    tag_crc_ = info->music_crc;
  return true;
}

bool CleanJoiner::SegmentWalk::TakeAudioFrame(uint64_t pos,
                                              const FrameHeader& header) {
  if (!joiner_.stream_ && !joiner_.ReserveInfoFrame(header)) {
    failure_ = *joiner_.failure_;
    return false;
  }
  if (run_end_ != pos) {
    if (!Flush()) return false;
    run_start_ = pos;
  }
  run_end_ = pos + header.length;
  if (audio_bytes_ == 0) first_audio_ = pos;
  audio_bytes_ += header.length;

  joiner_.frames_.Add(joiner_.audio_bytes_);
  joiner_.audio_bytes_ += header.length;
  if (header.bitrate_index != joiner_.stream_->bitrate_index)
    joiner_.one_bitrate_ = false;
  if (joiner_.lowest_bitrate_kbps_ == 0 ||
      header.bitrate_kbps < joiner_.lowest_bitrate_kbps_)
    joiner_.lowest_bitrate_kbps_ = header.bitrate_kbps;
  ++frames_;
  return true;
}

bool CleanJoiner::SegmentWalk::StopTrustingTagCrc() {
  if (!tag_crc_) return true;
  // Until now nothing was dropped, so what was kept is one stretch.
  if (!Flush()) return false;
  tag_crc_.reset();
  if (joiner_.lame_.empty()) return true;
  std::vector<unsigned char> piece(64 * 1024);
  for (uint64_t done = 0; done < audio_bytes_;) {
    const size_t size = static_cast<size_t>(
        std::min<uint64_t>(piece.size(), audio_bytes_ - done));
    const std::optional<size_t> got =
        ReadFully(source_, first_audio_ + done, piece.data(), size);
    if (!got || *got < size) {
      RecordFailure(JoinStatus::kReadFailed, std::string(name_));
      return false;
    }
    crc_ = Crc16(crc_, piece.data(), size);
    done += size;
  }
  return true;
}

bool CleanJoiner::SegmentWalk::FindTagInside(uint64_t pos,
                                             const FrameHeader& header,
                                             std::optional<uint64_t>& tag) {
  tag.reset();
  const uint64_t next = pos + header.length;
  if (next == end_) return true;
  const std::optional<size_t> readable =
      Fetch(pos, header.length + FrameHeader::kSize);
  if (!readable) return false;
  if (*readable == header.length + FrameHeader::kSize) {
    const std::optional<FrameHeader> following = ParseFrameHeader(At(next));
    if (following && Fits(*following)) return true;
  }
  // A recorder killed mid-frame and a tagger appending a tag (and anything
  // after it) leave a frame that reads as whole, ending in the tag. Audio
  // may hold these bytes by chance, but hardly where no header follows.
  constexpr std::string_view kSignatures[] = {"TAG", "ID3", "APETAGEX",
                                              "LYRICSBEGIN"};
  const unsigned char* begin = At(pos) + FrameHeader::kSize;
  const unsigned char* end = At(pos) + header.length;
  for (std::string_view signature : kSignatures) {
    const unsigned char* found =
        std::search(begin, end, signature.begin(), signature.end());
    // A signature reaching past the frame still starts inside it.
    if (found == end) continue;
    const uint64_t at = pos + static_cast<uint64_t>(found - At(pos));
    if (!tag || at < *tag) tag = at;
  }
  return true;
}

bool CleanJoiner::SegmentWalk::CutOff(uint64_t pos, uint64_t until) {
  if (!StopTrustingTagCrc()) return false;
  cut_ = true;
  not_audio_ += until - pos;
  Warn("last frame cut off" + AtByte(pos) + ", " + std::to_string(until - pos) +
       " bytes left out");
  return true;
}

JoinResult CleanJoiner::SegmentWalk::Run(uint64_t start) {
  uint64_t pos = start;
  bool first_frame = true;
  while (pos < end_) {
    std::optional<size_t> readable = Fetch(pos, FrameHeader::kSize);
    if (!readable) return failure_;
    if (*readable < FrameHeader::kSize) {
      if (!CutOff(pos, end_)) return failure_;
      break;
    }
    const std::optional<FrameHeader> header = ParseFrameHeader(At(pos));
    if (header && Fits(*header)) {
      readable = Fetch(pos, header->length);
      if (!readable) return failure_;
      if (*readable < header->length) {
        if (!CutOff(pos, end_)) return failure_;
        break;
      }
      std::optional<uint64_t> tag;
      if (!FindTagInside(pos, *header, tag)) return failure_;
      if (tag) {
        // What follows the cut is skipped as bytes without frame headers.
        if (!CutOff(pos, *tag)) return failure_;
        pos = *tag;
        continue;
      }
      const bool info = first_frame && TakeInfoFrame(pos, *header);
      first_frame = false;
      if (!info && !TakeAudioFrame(pos, *header)) return failure_;
      pos += header->length;
      continue;
    }

    // Not the frame expected here. Frames of another kind that go on are a
    // stream that cannot be joined; anything else is skipped.
    if (header && !header->free_format()) {
      const std::optional<bool> confirmed = Confirmed(pos, *header);
      if (!confirmed) return failure_;
      if (*confirmed)
        return joiner_.RecordFailure(
            JoinStatus::kRefused,
            std::string(name_) + ": " +
                DescribeChange(joiner_.stream_, *header, pos));
    }
    if (header && header->free_format() && pos == start)
      return joiner_.RecordFailure(
          JoinStatus::kRefused, std::string(name_) +
                                    ": free-format frames (no bitrate in their "
                                    "headers) cannot be joined");
    if (!StopTrustingTagCrc()) return failure_;
    nonzero_end_ = *At(pos) != 0 ? pos + 1 : pos;
    const std::optional<uint64_t> next = Resync(pos + 1);
    if (!next) return failure_;
    const uint64_t zero_tail = *next == end_ ? ZeroTail(pos) : 0;
    zero_tail_ += zero_tail;
    not_audio_ += *next - pos - zero_tail;
    Warn(std::to_string(*next - pos) + " bytes without a frame header" +
         AtByte(pos) + " skipped");
    pos = *next;
  }
  if (!Flush()) return failure_;
  if (RefuseIfMostlyNotAudio()) return failure_;
  if (!joiner_.lame_.empty())
    joiner_.music_crc_ =
        Crc16Combine(joiner_.music_crc_, tag_crc_.value_or(crc_), audio_bytes_);

  // Only a segment that ends with its own last frame has the padding its
  // encoder wrote down.
  joiner_.encoder_padding_ = cut_ ? 0 : padding_.value_or(0);
  return {};
}

CleanJoiner::CleanJoiner(ByteSink& sink, CleanJoinOptions options,
                         WarningCallback warn)
    : sink_(sink),
      options_(options),
      warn_(std::move(warn)),
      window_(kWindowSize) {}

void CleanJoiner::Warn(std::string line) {
  if (!warn_) return;
  if (held_warnings_.size() < kMaxHeldWarnings) {
    held_warnings_.push_back(std::move(line));
    return;
  }
  // So many lines tell of a segment that will hardly be joined; they go
  // out as they come rather than pile up in memory.
  ReleaseWarnings();
  warn_(line);
}

void CleanJoiner::ReleaseWarnings() {
  for (const std::string& line : held_warnings_) warn_(line);
  held_warnings_.clear();
}

JoinResult CleanJoiner::RecordFailure(JoinStatus status, std::string reason) {
  failure_ = JoinResult{status, std::move(reason)};
  return *failure_;
}

JoinResult CleanJoiner::AddSegment(SegmentFile& segment,
                                   std::string_view name) {
  if (failure_) return *failure_;
  const JoinResult result = WalkSegment(segment, name);
  first_segment_ = false;
  // A refused segment is told by its refusal alone: what would have been
  // skipped in it no longer matters.
  if (result.status == JoinStatus::kRefused) held_warnings_.clear();
  ReleaseWarnings();
  return result;
}

JoinResult CleanJoiner::WalkSegment(SegmentFile& segment,
                                    std::string_view name) {
  const std::optional<uint64_t> start = SkipLeadingTags(segment, name);
  if (!start) return *failure_;
  const std::optional<uint64_t> end =
      StripTrailingTags(segment, *start, segment.size());
  if (!end) return RecordFailure(JoinStatus::kReadFailed, std::string(name));
  SegmentWalk walk(*this, segment, name, *end);
  return walk.Run(*start);
}

std::optional<uint64_t> CleanJoiner::SkipLeadingTags(SegmentFile& segment,
                                                     std::string_view name) {
  const uint64_t size = segment.size();
  uint64_t pos = 0;
  for (;;) {
    unsigned char head[32];
    const std::optional<size_t> got =
        ReadFully(segment, pos, head, sizeof head);
    if (!got) {
      RecordFailure(JoinStatus::kReadFailed, std::string(name));
      return std::nullopt;
    }
    uint64_t tag_size = 0;
    if (*got >= kId3v2HeaderSize && (tag_size = Id3v2TagSize(head)) > 0) {
      if (first_segment_ && options_.keep_tags && pos == 0) {
        if (tag_size > size) {
          Warn(std::string(name) + ": ID3v2 tag runs past the end, left out");
        } else if (!CopyTagWithoutLength(segment, name, tag_size)) {
          return std::nullopt;
        }
      }
    } else if (*got == sizeof head) {
      tag_size = ApeTagSizeFromHeader(head);
    }
    if (tag_size == 0) break;
    pos += tag_size;
    if (pos >= size) return size;
  }
  return pos;
}

std::optional<uint64_t> CleanJoiner::StripTrailingTags(SegmentFile& segment,
                                                       uint64_t start,
                                                       uint64_t end) {
  while (end > start) {
    unsigned char tail[kTrailingTagProbeSize];
    const size_t probe =
        static_cast<size_t>(std::min<uint64_t>(sizeof tail, end - start));
    const std::optional<size_t> got =
        ReadFully(segment, end - probe, tail, probe);
    if (!got) return std::nullopt;
    if (*got < probe) break;
    const std::optional<TrailingTag> tag =
        FindTrailingTag(tail, probe, end - start);
    if (!tag) break;
    if (!tag->start_marker.empty()) {
      unsigned char marker[16];
      const size_t marker_size = tag->start_marker.size();
      const std::optional<size_t> read =
          ReadFully(segment, end - tag->size, marker, marker_size);
      if (!read) return std::nullopt;
      if (*read < marker_size ||
          std::memcmp(marker, tag->start_marker.data(), marker_size) != 0)
        break;
    }
    end -= tag->size;
  }
  return end;
}

bool CleanJoiner::CopyTagWithoutLength(SegmentFile& segment,
                                       std::string_view name,
                                       uint64_t tag_size) {
  std::string why;
  switch (CopyId3v2WithoutLength(segment, tag_size, sink_, &why)) {
    case TagCopy::kCopied:
      return true;
    case TagCopy::kLeftOut:
      Warn(std::string(name) + ": ID3v2 tag left out, " + why);
      return true;
    case TagCopy::kReadFailed:
      RecordFailure(JoinStatus::kReadFailed, std::string(name));
      return false;
    case TagCopy::kWriteFailed:
      break;
  }
  RecordFailure(JoinStatus::kWriteFailed, "");
  return false;
}

bool CleanJoiner::ReserveInfoFrame(const FrameHeader& first_audio) {
  // The encoder's own choice of bitrate for its info frame, if it wrote one,
  // else the stream's.
  const std::optional<FrameHeader> header = InfoFrameHeader(
      first_audio, info_bitrate_index_.value_or(first_audio.bitrate_index),
      !lame_.empty());
  if (!header) {
    RecordFailure(JoinStatus::kRefused,
                  "no frame size can hold the info frame");
    return false;
  }
  stream_ = first_audio;
  info_header_ = *header;
  info_offset_ = sink_.size();
  const std::vector<char> room(header->length, 0);
  if (!sink_.Append(room.data(), room.size())) {
    RecordFailure(JoinStatus::kWriteFailed, "");
    return false;
  }
  return true;
}

JoinResult CleanJoiner::Finish() {
  if (failure_) return *failure_;
  if (!stream_)
    return RecordFailure(JoinStatus::kRefused, "no audio frames in the series");

  InfoFrameFields fields;
  fields.one_bitrate = one_bitrate_;
  fields.lowest_bitrate_kbps = lowest_bitrate_kbps_;
  fields.frames = static_cast<uint32_t>(std::min<uint64_t>(
      frames_.count(), std::numeric_limits<uint32_t>::max()));
  const uint64_t total = info_header_.length + audio_bytes_;
  fields.bytes = total;
  fields.toc = frames_.TableOfContents(info_header_.length, total);
  fields.quality = quality_.value_or(0);
  fields.lame = lame_;
  fields.encoder_delay = encoder_delay_;
  fields.encoder_padding = encoder_padding_;
  fields.music_crc = music_crc_;
  const std::vector<unsigned char> frame = BuildInfoFrame(info_header_, fields);
  if (!sink_.WriteAt(info_offset_, reinterpret_cast<const char*>(frame.data()),
                     frame.size()))
    return RecordFailure(JoinStatus::kWriteFailed, "");
  return {};
}

}  // namespace segjoin
