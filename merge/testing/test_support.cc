/*
 * Shared test fixtures: fixture files that report failure through GoogleTest, files dated in the
 * past, a file system whose folders cannot be listed, the whole readable content of a segment, and
 * Layer III frames built from a header word. ReadSegment and UnlistableFileSystem go through the
 * engine's FileSystem interface, so tests see what the engine sees.
 */
#include "merge/testing/test_support.h"

#include <gtest/gtest.h>

#include <chrono>

#include "merge/mp3_frame.h"

namespace segjoin {

void WriteFileOrDie(const std::string& path, const std::string& content) {
  // ADD_FAILURE marks the test failed but lets it run on.
  if (!WriteFileBytes(path, content))
    ADD_FAILURE() << "cannot write fixture " << path;
}

std::optional<std::vector<FolderEntry>> UnlistableFileSystem::ListFolder(
    const std::string&, const FolderFilter&, std::string* err) {
  // `err` may be null, in which case only the nullopt reports the failure.
  if (err) *err = "Permission denied";
  return std::nullopt;
}

void WriteRecordedEarlier(const std::string& path, const std::string& content) {
  WriteFileOrDie(path, content);
  // Set back from the clock's present moment, not from the file's own time.
  std::filesystem::last_write_time(
      PathOf(path),
      std::filesystem::file_time_type::clock::now() - std::chrono::minutes(10));
}

std::string ReadSegment(FileSystem& file_system, const std::string& path) {
  OpenedSegment segment = file_system.OpenSegment(path);
  if (segment.state != SegmentState::kPresent) return "";
  // Room past the end shows a segment that reads more than its size.
  std::string content(segment.file->size() + 10, '\0');
  const std::optional<size_t> got =
      segment.file->ReadAt(0, content.data(), content.size());
  // A failed read returns its own marker text, so it cannot be mistaken for an absent segment,
  // which gives "".
  if (!got) return "read failed";
  content.resize(*got);
  return content;
}

std::string MpegFrame(uint32_t header_bits, int seed) {
  std::string frame;
  // The header goes in big-endian: the top byte of header_bits first.
  for (int shift = 24; shift >= 0; shift -= 8)
    frame.push_back(static_cast<char>(header_bits >> shift));
  const std::optional<FrameHeader> header =
      ParseFrameHeader(reinterpret_cast<const unsigned char*>(frame.data()));
  // Free-format frames have no length of their own; any will do.
  const size_t length = !header                 ? 4
                        : header->free_format() ? 400
                                                : header->length;
  for (size_t i = frame.size(); i < length; ++i)
    frame.push_back(static_cast<char>((seed * 37 + i * 11) % 255));
  return frame;
}

}  // namespace segjoin
