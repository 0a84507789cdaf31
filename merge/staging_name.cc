/*
 * Chooses fresh staging file names in a folder, keeps the name in use registered as live, creates
 * each staging file marked as live, and removes files that dead jobs left. TakeStagingName drives
 * the choice: each candidate from NextStagingPath is remembered before try_name runs, forgotten on
 * failure, and kept on success.
 */
#include "merge/staging_name.h"

#include <atomic>
#include <chrono>
#include <utility>

#include "merge/live_staging.h"
#include "merge/naming.h"

namespace segjoin {

// Combines the process id, a counter shared by every thread of the process, and the steady clock's
// ticks, so two calls in one process differ in the counter even when the clock reads the same.
std::string NextStagingPath(const std::string& directory) {
  static std::atomic<unsigned> counter{0};
  const auto clock = static_cast<unsigned long>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  return JoinPath(directory,
                  StagingFileName(os::ProcessId(), counter++, clock));
}

void LiveStagingName::Remember(const std::string& path) {
  // Any earlier registration is dropped first, so one object holds at most one slot.
  Forget();
  slot_ = RememberLiveStaging(path);
}

void LiveStagingName::Forget() {
  ForgetLiveStaging(slot_);
  slot_ = -1;
}

void LiveStagingName::TakeOver(LiveStagingName& other) {
  Forget();
  // Takes over the other's slot and leaves it at -1, the same value Forget leaves.
  slot_ = std::exchange(other.slot_, -1);
}

void SetReason(std::string* err, std::string reason) {
  // err may be null, and the reason is then dropped.
  if (err != nullptr) *err = std::move(reason);
}

os::NameResult CreateMarkedStaging(const std::string& path, os::File& file,
                                   std::string* err) {
  // Where the platform holds a new file against removal, it is created under its final name.
  // Otherwise it is created under the unmarked name and moved to `path` only once marked, so
  // clean-up meanwhile treats it by the rule for unmarked names.
  const std::string created_as =
      os::kNewFileHeldAgainstRemoval ? path : UnmarkedStagingName(path);
  os::File created;
  const os::NameResult result = os::CreateNew(created_as, created);
  if (result != os::NameResult::kDone) {
    if (result == os::NameResult::kFailed) SetReason(err, os::LastErrorText());
    return result;
  }
  switch (os::MarkAsLive(created)) {
    case os::MarkResult::kMarked:
      break;
    case os::MarkResult::kHeldElsewhere:
      // Someone holds the new file already: it is left to them and to
      // clean-up, and another name is tried.
      return os::NameResult::kNameTaken;
    // The file this call created is closed and removed, so a failed mark leaves nothing behind.
    case os::MarkResult::kFailed:
      SetReason(err, os::LastErrorText());
      created.Close();
      os::RemoveFile(created_as);
      return os::NameResult::kFailed;
  }
  if (created_as != path) {
    // A name taken in the meantime is not replaced. The result passes through, and the file under
    // the unmarked name is removed.
    const os::NameResult moved = os::MoveWithoutReplacing(created_as, path);
    if (moved != os::NameResult::kDone) {
      if (moved == os::NameResult::kFailed) SetReason(err, os::LastErrorText());
      created.Close();
      os::RemoveFile(created_as);
      return moved;
    }
  }
  // `file` is assigned only on success; on every other return it is left as it was.
  file = std::move(created);
  return os::NameResult::kDone;
}

std::optional<std::string> TakeStagingName(
    const std::string& directory, LiveStagingName& live_name,
    const std::function<os::NameResult(const std::string&)>& try_name,
    std::string* err) {
  for (int attempt = 0; attempt < kStagingNameTries; ++attempt) {
    std::string path = NextStagingPath(directory);
    // Registered before it is tried, so the name is live throughout the attempt. On kNameTaken the
    // next Remember replaces it.
    live_name.Remember(path);
    switch (try_name(path)) {
      case os::NameResult::kDone:
        return path;
      case os::NameResult::kNameTaken:
        continue;
      case os::NameResult::kFailed:
        live_name.Forget();
        return std::nullopt;
    }
  }
  // All kStagingNameTries names were taken, so nothing stays registered.
  live_name.Forget();
  SetReason(err, std::to_string(kStagingNameTries) +
                     " staging names in a row were taken in the folder");
  return std::nullopt;
}

void RemoveAbandonedStaging(const std::string& directory) {
  // A file under its unmarked name may be a live job's between its create
  // and its lock: only one that has not changed for a while is a dead job's.
  constexpr int kUnmarkedQuietSeconds = 60;
  for (const std::string& name :
       os::ListDirectory(directory, StagingFileNamePrefix())) {
    // Marked names go by RemoveIfAbandoned's own rule; unmarked ones only after 60 quiet seconds.
    if (IsStagingFileName(name)) {
      os::RemoveIfAbandoned(JoinPath(directory, name));
    } else if (IsUnmarkedStagingName(name)) {
      os::RemoveIfAbandoned(JoinPath(directory, name), kUnmarkedQuietSeconds);
    }
  }
}

}  // namespace segjoin
