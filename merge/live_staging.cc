#include "merge/live_staging.h"

#include <atomic>
#include <cstring>

#include "merge/naming.h"
#include "merge/platform.h"

namespace segjoin {
namespace {

// A job holds at most three staging files at once: the group being
// collected, the chunk still being copied into the output on the copy
// thread, and the output. A few slots leave room for jobs that overlap
// briefly.
constexpr int kSlots = 16;
constexpr size_t kLongestPath = 4096;
// Room for the name a staging file has while it is created.
constexpr size_t kLongestUnmarkedPath =
    kLongestPath + kUnmarkedStagingSuffix.size();

// Fixed storage, so that the signal handler reads plain memory.
struct Slot {
  std::atomic<int> state{0};  // kFree, kFilling or kLive
  char path[kLongestPath];
};
enum : int { kFree, kFilling, kLive };

Slot slots[kSlots];
std::atomic<bool> shutting_down{false};

}  // namespace

int RememberLiveStaging(const std::string& path) {
  if (shutting_down.load() || path.size() >= kLongestPath) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].state.store(kLive);
    return i;
  }
  return -1;
}

bool ShuttingDown() { return shutting_down.load(); }

void ForgetLiveStaging(int slot) {
  if (slot >= 0 && slot < kSlots) slots[slot].state.store(kFree);
}

void RemoveLiveStagingFiles() {
  shutting_down.store(true);
  char unmarked[kLongestUnmarkedPath];
  for (Slot& slot : slots) {
    if (slot.state.load() != kLive) continue;
    os::RemoveFileNow(slot.path);
    // The file may not have its staging name yet.
    const size_t length = std::strlen(slot.path);
    std::memcpy(unmarked, slot.path, length);
    std::memcpy(unmarked + length, kUnmarkedStagingSuffix.data(),
                kUnmarkedStagingSuffix.size());
    unmarked[length + kUnmarkedStagingSuffix.size()] = '\0';
    os::RemoveFileNow(unmarked);
  }
}

}  // namespace segjoin
