// The test fixtures that need the system's own calls, on Windows.
#include <windows.h>

#include <filesystem>

#include "merge/testing/test_support.h"
#include "merge/win32_text.h"

namespace segjoin {

const bool kCanFork = false;

int InChildProcess(const std::function<int()>&) { return -1; }

os::File OpenAsRecorder(const std::string& path) {
  return os::File(reinterpret_cast<os::File::Native>(CreateFileW(
      Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
}

os::File OpenAsPlayer(const std::string& path) {
  return os::File(reinterpret_cast<os::File::Native>(
      CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
}

void MakeReadOnly(const std::string& path) {
  SetFileAttributesW(Widen(path).c_str(), FILE_ATTRIBUTE_READONLY);
}

bool RunningAsRoot() { return false; }

// Windows has no root that may write a read-only file.
AsOrdinaryUser::AsOrdinaryUser(const std::string&) {}
AsOrdinaryUser::~AsOrdinaryUser() = default;

// Links need rights that users seldom have, and no shared-folder rule
// applies to them.
bool PlaceOtherUsersLink(const std::string&, const std::string&,
                         const std::string&) {
  return false;
}

SmallDiskFolder::SmallDiskFolder() {
  // Windows cannot mount one itself; the test session does, as root.
  wchar_t disk[MAX_PATH];
  const DWORD length =
      GetEnvironmentVariableW(L"SEGJOIN_SMALL_DISK", disk, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  const std::string path = Narrow(std::wstring_view(disk, length));
  if (!std::filesystem::is_directory(PathOf(path))) return;
  folder_.emplace(path);
  path_ = folder_->path();
}

SmallDiskFolder::~SmallDiskFolder() = default;

}  // namespace segjoin
