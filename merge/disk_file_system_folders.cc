// The folders of DiskFileSystem: listings and the check that a path is a
// folder, through the standard library's portable folder reading.
#include <filesystem>
#include <system_error>

#include "merge/disk_file_system.h"
#include "merge/naming.h"

namespace segjoin {
namespace {

// From UTF-8 explicitly: on Windows a plain std::string would be read in the
// ANSI code page.
std::filesystem::path PathOf(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

void SetReason(std::string* err, std::string reason) {
  if (err) *err = std::move(reason);
}

}  // namespace

std::optional<std::vector<FolderEntry>> DiskFileSystem::ListFolder(
    const std::string& directory, const FolderFilter& filter,
    std::string* err) {
  std::error_code error;
  std::filesystem::directory_iterator entries(PathOf(directory), error);
  if (error) {
    SetReason(err, error.message());
    return std::nullopt;
  }
  std::vector<FolderEntry> files;
  for (; !error && entries != std::filesystem::directory_iterator();
       entries.increment(error)) {
    const std::filesystem::directory_entry& entry = *entries;
    const std::u8string name = entry.path().filename().u8string();
    FolderEntry file{std::string(name.begin(), name.end())};
    if (!file.name.starts_with(filter.name_prefix) ||
        !EndsWithIgnoringCase(file.name, filter.ending))
      continue;
    std::error_code entry_error;
    if (!entry.is_regular_file(entry_error)) continue;
    if (filter.details) {
      file.size = entry.file_size(entry_error);
      if (entry_error) continue;  // gone since it was listed
      const auto modified = entry.last_write_time(entry_error);
      if (entry_error) continue;
      file.modified = modified.time_since_epoch().count();
    }
    files.push_back(std::move(file));
  }
  if (error) {  // the listing broke off
    SetReason(err, error.message());
    return std::nullopt;
  }
  return files;
}

bool DiskFileSystem::IsFolder(const std::string& path, std::string* err) {
  std::error_code error;
  const std::filesystem::file_status status =
      std::filesystem::status(PathOf(path), error);
  if (std::filesystem::is_directory(status)) return true;
  if (status.type() == std::filesystem::file_type::not_found) {
    SetReason(err, "no such folder");
  } else if (std::filesystem::exists(status)) {
    SetReason(err, "not a folder");
  } else {
    SetReason(err, error ? error.message() : "folder cannot be reached");
  }
  return false;
}

}  // namespace segjoin
