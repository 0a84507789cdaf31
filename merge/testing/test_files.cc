/*
 * Gives test programs folders of their own and whole-file reads and writes, all keyed by UTF-8
 * paths in std::string. Every path passes through PathOf or Utf8Of on its way to or from
 * std::filesystem, so names beyond ASCII survive on Windows. ScopedTempDir picks a fresh random
 * name under its parent and removes it, with everything in it, when dropped.
 */
#include "merge/testing/test_files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace segjoin {

namespace fs = std::filesystem;

ScopedTempDir::ScopedTempDir()
    : ScopedTempDir(Utf8Of(fs::temp_directory_path())) {}

ScopedTempDir::ScopedTempDir(const std::string& parent) {
  std::random_device random;
  // create_directory returns false when the name already exists, so the loop draws another number
  // until a fresh folder is made.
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
  // Owner rights are added first, so a folder a test made unwritable can still be emptied. Errors
  // are ignored, since a destructor cannot report them.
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
  // Unsigned, so that the largest seed wraps rather than overflows.
  uint32_t state = 2654435761u * (static_cast<uint32_t>(seed) + 1u);
  // A fixed linear step per byte: the same seed always gives the same bytes, and each byte is the
  // top 8 bits of the new state.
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
  // Checked after close(), so a failed open, write or close all give false.
  return !file.fail();
}

std::string ReadFileOrEmpty(const std::string& path) {
  std::ifstream file(PathOf(path), std::ios::binary);
  // A missing or unreadable file gives an empty string.
  return std::string(std::istreambuf_iterator<char>(file), {});
}

bool FileExists(const std::string& path) {
  std::error_code error;
  return fs::exists(PathOf(path), error);
}

fs::path PathOf(const std::string& utf8) {
  // Passing the bytes as char8_t makes std::filesystem read them as UTF-8 rather than in the code
  // page.
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const fs::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

}  // namespace segjoin
