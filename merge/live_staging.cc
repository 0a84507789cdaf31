#include "merge/live_staging.h"

#include <atomic>
#include <cstring>

#include "merge/platform.h"

namespace segjoin {
namespace {

// A job holds at most two staging files at once (a chunk and the output);
// a few slots leave room for jobs that overlap briefly.
constexpr int kSlots = 16;
constexpr size_t kLongestPath = 4096;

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
  for (Slot& slot : slots) {
    if (slot.state.load() == kLive) os::RemoveFileNow(slot.path);
  }
}

}  // namespace segjoin
