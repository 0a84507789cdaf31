#include "merge/clean_join_tag.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "merge/mp3_frame.h"

namespace segjoin {
namespace {

constexpr size_t kPieceSize = 64 * 1024;

// Header flags. Before version 4 unsynchronisation covers everything after
// the header; in version 4 it is a matter of each frame, whose sizes count
// the bytes as they stand.
constexpr uint8_t kUnsynchronised = 0x80;
constexpr uint8_t kExtendedHeader = 0x40;  // in version 2.2: compressed
constexpr uint8_t kFooter = 0x10;          // version 4

// An extended header is a few bytes; one claiming more is no header.
constexpr size_t kLargestExtendedHeader = 64;

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    table[byte] = crc;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrc32Table = MakeCrc32Table();

uint32_t Syncsafe(const unsigned char* bytes, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 7 | (bytes[i] & 0x7F);
  return value;
}

bool IsSyncsafe(const unsigned char* bytes, int count) {
  return std::none_of(bytes, bytes + count,
                      [](unsigned char byte) { return byte & 0x80; });
}

void WriteSyncsafe(unsigned char* bytes, uint64_t value, int count) {
  for (int i = count - 1; i >= 0; --i, value >>= 7) bytes[i] = value & 0x7F;
}

// The tag's bytes after its header, in order, as they were before
// unsynchronisation.
class TagReader {
 public:
  TagReader(SegmentFile& segment, uint64_t begin, uint64_t end,
            bool unsynchronised)
      : segment_(segment),
        next_(begin),
        end_(end),
        unsynchronised_(unsynchronised),
        buffer_(kPieceSize) {}

  // Up to `size` bytes into `out` (none kept when it is null); fewer only
  // where the tag ends. Nothing after a read error.
  std::optional<size_t> Read(unsigned char* out, size_t size);
  // Bytes handed out so far.
  uint64_t position() const { return position_; }

 private:
  SegmentFile& segment_;
  uint64_t next_;
  const uint64_t end_;
  const bool unsynchronised_;
  std::vector<unsigned char> buffer_;
  size_t at_ = 0;
  size_t filled_ = 0;
  bool after_ff_ = false;
  uint64_t position_ = 0;
};

std::optional<size_t> TagReader::Read(unsigned char* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    if (at_ == filled_) {
      if (next_ >= end_) break;
      const size_t wanted =
          static_cast<size_t>(std::min<uint64_t>(buffer_.size(), end_ - next_));
      const std::optional<size_t> got = segment_.ReadAt(
          next_, reinterpret_cast<char*>(buffer_.data()), wanted);
      if (!got) return std::nullopt;
      if (*got == 0) break;
      next_ += *got;
      at_ = 0;
      filled_ = *got;
    }
    if (!unsynchronised_) {
      const size_t count = std::min(size - done, filled_ - at_);
      if (out) std::memcpy(out + done, buffer_.data() + at_, count);
      at_ += count;
      done += count;
      continue;
    }
    // Unsynchronisation put a zero after every 0xFF that a sync word or a
    // zero followed.
    const unsigned char byte = buffer_[at_++];
    if (after_ff_ && byte == 0) {
      after_ff_ = false;
      continue;
    }
    after_ff_ = byte == 0xFF;
    if (out) out[done] = byte;
    ++done;
  }
  position_ += done;
  return done;
}

// Writes the tag's bytes after its header, unsynchronised again if the tag
// was.
class TagWriter {
 public:
  TagWriter(ByteSink& sink, bool unsynchronised)
      : sink_(sink), unsynchronised_(unsynchronised) {
    buffer_.reserve(kPieceSize + 1);
  }

  bool Write(const unsigned char* data, size_t size);
  // A last 0xFF gets its zero too, so that nothing after the tag can read
  // as a sync word begun inside it.
  bool Finish();
  uint64_t written() const { return written_; }

 private:
  bool Flush();

  ByteSink& sink_;
  const bool unsynchronised_;
  std::vector<unsigned char> buffer_;
  bool after_ff_ = false;
  uint64_t written_ = 0;
};

bool TagWriter::Write(const unsigned char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const unsigned char byte = data[i];
    if (unsynchronised_ && after_ff_ && (byte >= 0xE0 || byte == 0))
      buffer_.push_back(0);
    buffer_.push_back(byte);
    after_ff_ = byte == 0xFF;
    if (buffer_.size() >= kPieceSize && !Flush()) return false;
  }
  return true;
}

bool TagWriter::Finish() {
  if (unsynchronised_ && after_ff_) buffer_.push_back(0);
  after_ff_ = false;
  return Flush();
}

bool TagWriter::Flush() {
  if (buffer_.empty()) return true;
  if (!sink_.Append(reinterpret_cast<const char*>(buffer_.data()),
                    buffer_.size()))
    return false;
  written_ += buffer_.size();
  buffer_.clear();
  return true;
}

// What the first reading found.
struct TagPlan {
  std::vector<unsigned char> extended;  // the extended header, as read
  std::optional<size_t> crc_at;         // where in it the CRC goes
  // The length frames, from to, counted in the bytes TagReader gives.
  std::vector<std::pair<uint64_t, uint64_t>> dropped;
  uint32_t crc = 0;  // of what the CRC covers, the length frames left out
};

class TagCopier {
 public:
  TagCopier(SegmentFile& segment, uint64_t tag_size, ByteSink& sink,
            std::string* why)
      : segment_(segment), tag_size_(tag_size), sink_(sink), why_(why) {}

  TagCopy Run();

 private:
  TagCopy LeaveOut(std::string_view why) {
    if (why_) *why_ = why;
    return TagCopy::kLeftOut;
  }
  TagReader Reader() const {
    return TagReader(segment_, kId3v2HeaderSize, body_end_, unsynchronised_);
  }
  // The first reading: the extended header, the length frames, the CRC.
  std::optional<TagCopy> Plan(TagPlan& plan);
  std::optional<TagCopy> ReadExtendedHeader(TagReader& reader, TagPlan& plan);
  // Reads `size` bytes on, into the CRC when `counted`: false where the tag
  // ends first, nothing after a read error.
  std::optional<bool> Pass(TagReader& reader, uint64_t size, bool counted,
                           TagPlan& plan);
  TagCopy CopyAsItIs();
  TagCopy Write(TagPlan& plan);
  // Copies `size` bytes from the reader to the writer, or to the end of
  // the tag when `size` is nothing.
  std::optional<TagCopy> Copy(TagReader& reader, TagWriter& writer,
                              std::optional<uint64_t> size);

  SegmentFile& segment_;
  const uint64_t tag_size_;
  ByteSink& sink_;
  std::string* const why_;

  unsigned char header_[kId3v2HeaderSize] = {};
  int version_ = 0;
  bool unsynchronised_ = false;  // the whole tag, before version 4
  bool footer_ = false;
  uint64_t body_end_ = 0;
  bool crc_over_padding_ = false;  // version 4 takes it over the padding too
  std::vector<unsigned char> piece_ = std::vector<unsigned char>(kPieceSize);
};

TagCopy TagCopier::Run() {
  const std::optional<size_t> got =
      TagReader(segment_, 0, sizeof header_, false)
          .Read(header_, sizeof header_);
  if (!got || *got < sizeof header_) return TagCopy::kReadFailed;
  version_ = header_[3];
  const uint8_t flags = header_[5];
  if (version_ < 2 || version_ > 4)
    return LeaveOut("its version 2." + std::to_string(version_) +
                    " is unknown");
  if (version_ == 2 && (flags & kExtendedHeader))
    return LeaveOut(
        "it is marked compressed, and ID3v2.2 never defined a compression");
  unsynchronised_ = version_ < 4 && (flags & kUnsynchronised);
  footer_ = version_ == 4 && (flags & kFooter);
  body_end_ = tag_size_ - (footer_ ? kId3v2HeaderSize : 0);
  crc_over_padding_ = version_ == 4;

  TagPlan plan;
  if (const std::optional<TagCopy> ended = Plan(plan)) return *ended;
  if (plan.dropped.empty()) return CopyAsItIs();
  return Write(plan);
}

std::optional<bool> TagCopier::Pass(TagReader& reader, uint64_t size,
                                    bool counted, TagPlan& plan) {
  while (size > 0) {
    const size_t piece =
        static_cast<size_t>(std::min<uint64_t>(piece_.size(), size));
    const std::optional<size_t> got = reader.Read(piece_.data(), piece);
    if (!got) return std::nullopt;
    if (counted && plan.crc_at) plan.crc = Crc32(plan.crc, piece_.data(), *got);
    if (*got < piece) return false;
    size -= piece;
  }
  return true;
}

std::optional<TagCopy> TagCopier::ReadExtendedHeader(TagReader& reader,
                                                     TagPlan& plan) {
  const auto unreadable = [&] {
    return LeaveOut("its extended header could not be read");
  };
  unsigned char size_bytes[4];
  std::optional<size_t> got = reader.Read(size_bytes, sizeof size_bytes);
  if (!got) return TagCopy::kReadFailed;
  if (*got < sizeof size_bytes) return unreadable();
  // Version 3 counts the bytes after the size, version 4 all of them.
  uint64_t size = 0;
  if (version_ == 3) {
    for (unsigned char byte : size_bytes) size = size << 8 | byte;
    size += sizeof size_bytes;
  } else {
    if (!IsSyncsafe(size_bytes, 4)) return unreadable();
    size = Syncsafe(size_bytes, 4);
  }
  if (size < 6 || size > kLargestExtendedHeader) return unreadable();
  plan.extended.assign(size_bytes, size_bytes + 4);
  plan.extended.resize(size);
  got = reader.Read(plan.extended.data() + 4, size - 4);
  if (!got) return TagCopy::kReadFailed;
  if (*got < size - 4) return unreadable();

  const std::vector<unsigned char>& ext = plan.extended;
  if (version_ == 3) {
    // Size, two flag bytes, the padding's size, then the CRC if flagged.
    if (!(ext[4] & 0x80)) return std::nullopt;
    if (size != 14) return unreadable();
    plan.crc_at = 10;
    return std::nullopt;
  }
  // Size, a count of flag bytes, the flags; then for each flag set, from
  // the highest, a length byte and its data: "an update" (none), the CRC
  // (five bytes, 7 bits each), restrictions (one byte).
  if (ext[4] != 1) return unreadable();
  const uint8_t flags = ext[5];
  if (!(flags & 0x20)) return std::nullopt;
  const size_t length_at = 6 + ((flags & 0x40) ? 1 : 0);
  if (length_at + 6 > size || ext[length_at] != 5) return unreadable();
  plan.crc_at = length_at + 1;
  return std::nullopt;
}

std::optional<TagCopy> TagCopier::Plan(TagPlan& plan) {
  TagReader reader = Reader();
  const uint8_t flags = header_[5];
  if (version_ > 2 && (flags & kExtendedHeader)) {
    if (const std::optional<TagCopy> ended = ReadExtendedHeader(reader, plan))
      return ended;
  }
  const auto unreadable = [&] {
    return LeaveOut("its frames could not be read");
  };
  const size_t frame_header_size = version_ == 2 ? 6 : 10;
  const std::string_view length_id = version_ == 2 ? "TLE" : "TLEN";
  const size_t id_size = length_id.size();
  for (;;) {
    const uint64_t start = reader.position();
    unsigned char frame[10];
    const std::optional<size_t> got = reader.Read(frame, frame_header_size);
    if (!got) return TagCopy::kReadFailed;
    if (*got == 0) break;
    // Padding, or bytes too few for a frame: kept as they are, and part of
    // what version 4's CRC covers.
    if (*got < frame_header_size || frame[0] == 0) {
      if (crc_over_padding_ && plan.crc_at) {
        plan.crc = Crc32(plan.crc, frame, *got);
        if (!Pass(reader, UINT64_MAX, true, plan)) return TagCopy::kReadFailed;
      }
      break;
    }
    for (size_t i = 0; i < id_size; ++i)
      if (!((frame[i] >= 'A' && frame[i] <= 'Z') ||
            (frame[i] >= '0' && frame[i] <= '9')))
        return unreadable();
    uint64_t size = 0;
    if (version_ == 4) {
      if (!IsSyncsafe(frame + 4, 4)) return unreadable();
      size = Syncsafe(frame + 4, 4);
    } else {
      for (size_t i = id_size; i < 2 * id_size; ++i)
        size = size << 8 | frame[i];
    }
    const bool length = std::memcmp(frame, length_id.data(), id_size) == 0;
    if (length) {
      plan.dropped.emplace_back(start, start + frame_header_size + size);
    } else if (plan.crc_at) {
      plan.crc = Crc32(plan.crc, frame, frame_header_size);
    }
    const std::optional<bool> whole = Pass(reader, size, !length, plan);
    if (!whole) return TagCopy::kReadFailed;
    if (!*whole) return unreadable();
  }
  return std::nullopt;
}

TagCopy TagCopier::CopyAsItIs() {
  for (uint64_t done = 0; done < tag_size_;) {
    const size_t piece = static_cast<size_t>(
        std::min<uint64_t>(piece_.size(), tag_size_ - done));
    const std::optional<size_t> got =
        segment_.ReadAt(done, reinterpret_cast<char*>(piece_.data()), piece);
    if (!got || *got == 0) return TagCopy::kReadFailed;
    if (!sink_.Append(reinterpret_cast<const char*>(piece_.data()), *got))
      return TagCopy::kWriteFailed;
    done += *got;
  }
  return TagCopy::kCopied;
}

std::optional<TagCopy> TagCopier::Copy(TagReader& reader, TagWriter& writer,
                                       std::optional<uint64_t> size) {
  uint64_t left = size.value_or(UINT64_MAX);
  while (left > 0) {
    const size_t piece =
        static_cast<size_t>(std::min<uint64_t>(piece_.size(), left));
    const std::optional<size_t> got = reader.Read(piece_.data(), piece);
    if (!got) return TagCopy::kReadFailed;
    if (!writer.Write(piece_.data(), *got)) return TagCopy::kWriteFailed;
    if (*got < piece) break;
    left -= piece;
  }
  return std::nullopt;
}

TagCopy TagCopier::Write(TagPlan& plan) {
  // The size goes in once the rest is written: unsynchronisation makes it
  // known only then.
  const uint64_t header_at = sink_.size();
  if (!sink_.Append(reinterpret_cast<const char*>(header_), sizeof header_))
    return TagCopy::kWriteFailed;
  TagReader reader = Reader();
  TagWriter writer(sink_, unsynchronised_);
  if (!plan.extended.empty()) {
    if (plan.crc_at) {
      unsigned char* crc = plan.extended.data() + *plan.crc_at;
      if (version_ == 3) {
        for (int i = 0; i < 4; ++i) crc[i] = plan.crc >> (24 - 8 * i);
      } else {
        WriteSyncsafe(crc, plan.crc, 5);
      }
    }
    if (!reader.Read(nullptr, plan.extended.size()))
      return TagCopy::kReadFailed;
    if (!writer.Write(plan.extended.data(), plan.extended.size()))
      return TagCopy::kWriteFailed;
  }
  for (const auto& [from, to] : plan.dropped) {
    if (const std::optional<TagCopy> ended =
            Copy(reader, writer, from - reader.position()))
      return *ended;
    if (!reader.Read(nullptr, to - from)) return TagCopy::kReadFailed;
  }
  if (const std::optional<TagCopy> ended = Copy(reader, writer, std::nullopt))
    return *ended;
  if (!writer.Finish()) return TagCopy::kWriteFailed;

  unsigned char size[4];
  WriteSyncsafe(size, writer.written(), 4);
  if (footer_) {
    unsigned char footer[kId3v2HeaderSize];
    std::memcpy(footer, header_, sizeof footer);
    std::memcpy(footer, "3DI", 3);
    std::memcpy(footer + 6, size, sizeof size);
    if (!sink_.Append(reinterpret_cast<const char*>(footer), sizeof footer))
      return TagCopy::kWriteFailed;
  }
  if (!sink_.WriteAt(header_at + 6, reinterpret_cast<const char*>(size),
                     sizeof size))
    return TagCopy::kWriteFailed;
  return TagCopy::kCopied;
}

}  // namespace

uint32_t Crc32(uint32_t crc, const unsigned char* data, size_t size) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i)
    crc = (crc >> 8) ^ kCrc32Table[(crc ^ data[i]) & 0xFF];
  return ~crc;
}

TagCopy CopyId3v2WithoutLength(SegmentFile& segment, uint64_t tag_size,
                               ByteSink& sink, std::string* why) {
  return TagCopier(segment, tag_size, sink, why).Run();
}

}  // namespace segjoin
