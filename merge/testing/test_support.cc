#include "merge/testing/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "merge/mp3_frame.h"

namespace segjoin {

namespace fs = std::filesystem;

ScopedTempDir::ScopedTempDir()
    : ScopedTempDir(Utf8Of(fs::temp_directory_path())) {}

ScopedTempDir::ScopedTempDir(const std::string& parent) {
  std::random_device random;
  for (;;) {
    const fs::path candidate =
        PathOf(parent) / ("segjoin-test-" + std::to_string(random()));
    if (fs::create_directory(candidate)) {
      path_ = Utf8Of(candidate);
      return;
    }
  }
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  fs::permissions(PathOf(path_), fs::perms::owner_all, fs::perm_options::add,
                  ignored);
  fs::remove_all(PathOf(path_), ignored);
}

std::string ScopedTempDir::Path(const std::string& name) const {
  return Utf8Of(PathOf(path_) / PathOf(name));
}

std::vector<std::string> ScopedTempDir::List() const {
  return ListFolder(path_);
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(PathOf(folder)))
    names.push_back(Utf8Of(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

std::string PatternBytes(size_t size, int seed) {
  std::string bytes(size, '\0');
  uint32_t state = 2654435761u * static_cast<uint32_t>(seed + 1);
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

bool WriteFileBytes(const std::string& path, const std::string& content) {
  std::ofstream file(PathOf(path), std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  file.close();
  return !file.fail();
}

void WriteFileOrDie(const std::string& path, const std::string& content) {
  if (!WriteFileBytes(path, content))
    ADD_FAILURE() << "cannot write fixture " << path;
}

std::string ReadFileOrEmpty(const std::string& path) {
  std::ifstream file(PathOf(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

bool FileExists(const std::string& path) { return fs::exists(PathOf(path)); }

std::string ReadSegment(FileSystem& file_system, const std::string& path) {
  OpenedSegment segment = file_system.OpenSegment(path);
  if (segment.state != SegmentState::kPresent) return "";
  // Room past the end shows a segment that reads more than its size.
  std::string content(segment.file->size() + 10, '\0');
  const std::optional<size_t> got =
      segment.file->ReadAt(0, content.data(), content.size());
  if (!got) return "read failed";
  content.resize(*got);
  return content;
}

fs::path PathOf(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const fs::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

std::string MpegFrame(uint32_t header_bits, int seed) {
  std::string frame;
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
