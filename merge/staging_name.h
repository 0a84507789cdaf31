// The staging-name protocol: how a staging file gets a name of its own in
// a folder that other jobs and their clean-up share. The platform files
// (merge/platform.h) only report what the system did; the rules for names,
// marks and what to do when a name is taken live here.
#ifndef SEGJOIN_MERGE_STAGING_NAME_H_
#define SEGJOIN_MERGE_STAGING_NAME_H_

#include <functional>
#include <optional>
#include <string>

#include "merge/platform.h"

namespace segjoin {

// How many staging names a job tries before it gives up: each is unique to
// the process and the moment, so only a folder full of leftovers under
// names like ours takes them all.
inline constexpr int kStagingNameTries = 100;

// A fresh hidden path in `directory`, unique for this process and moment.
std::string NextStagingPath(const std::string& directory);

// Remembers a named staging file for removal at shutdown, for as long as it
// is in scope.
class LiveStagingName {
 public:
  LiveStagingName() = default;
  LiveStagingName(const LiveStagingName&) = delete;
  LiveStagingName& operator=(const LiveStagingName&) = delete;
  ~LiveStagingName() { Forget(); }

  void Remember(const std::string& path);
  void Forget();
  void TakeOver(LiveStagingName& other);

 private:
  int slot_ = -1;
};

// Sets `*err` to `reason` unless `err` is null.
void SetReason(std::string* err, std::string reason);

// Creates the file at the staging path `path`, marked as a live job's before
// it carries that name: under its staging name an unmarked file counts as
// abandoned, and another job's clean-up would remove it. Where a new file is
// safe from removal while open, it is created there and marked at once;
// elsewhere it is created under its unmarked name and moved once marked.
// kFailed sets `err` to the system's words.
os::NameResult CreateMarkedStaging(const std::string& path, os::File& file,
                                   std::string* err);

// Tries fresh staging names in `directory` with `try_name` until one is
// free. The name is remembered before the file exists, so that a shutdown
// from then on finds it; one that began meanwhile may still have missed it,
// which the caller checks once the file is in its hands. The path taken, or
// nothing: `try_name` sets the reason of a failure, and once every name was
// taken, `err` says so.
std::optional<std::string> TakeStagingName(
    const std::string& directory, LiveStagingName& live_name,
    const std::function<os::NameResult(const std::string&)>& try_name,
    std::string* err);

// Removes the staging files in `directory` that no live job holds.
void RemoveAbandonedStaging(const std::string& directory);

}  // namespace segjoin

#endif  // SEGJOIN_MERGE_STAGING_NAME_H_
