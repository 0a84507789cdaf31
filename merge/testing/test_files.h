// File helpers for every test program: folders of their own, files written
// and read whole, with UTF-8 paths. Free of GoogleTest, so that the Win32
// window driver, which keeps a harness of its own, uses them too.
#ifndef SEGJOIN_MERGE_TESTING_TEST_FILES_H_
#define SEGJOIN_MERGE_TESTING_TEST_FILES_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace segjoin {

// Paths are UTF-8 in std::string, as the engine takes them. The standard
// library reads a plain std::string path in the system's code page on
// Windows, so paths pass to it through these.
std::filesystem::path PathOf(const std::string& utf8);
std::string Utf8Of(const std::filesystem::path& path);

// A fresh directory under the system's temp folder, removed with its content.
class ScopedTempDir {
 public:
  ScopedTempDir();
  // The same under `parent`.
  explicit ScopedTempDir(const std::string& parent);
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const;
  // The names in the directory, sorted, hidden files included.
  std::vector<std::string> List() const;

 private:
  std::string path_;
};

// The names in `folder`, sorted, hidden files included.
std::vector<std::string> ListFolder(const std::string& folder);

// `size` bytes whose values depend on `seed`, so misplaced data shows.
std::string PatternBytes(size_t size, int seed);
// False if the file cannot be written (a name the file system refuses).
bool WriteFileBytes(const std::string& path, const std::string& content);
std::string ReadFileOrEmpty(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace segjoin

#endif  // SEGJOIN_MERGE_TESTING_TEST_FILES_H_
