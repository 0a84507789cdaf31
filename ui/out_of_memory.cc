// The out-of-memory path both windows share: it ends in the toolkit's own
// error box.
#include <new>
#include <string>

#include "ui/failed_allocation.h"
#include "ui/fatal_error.h"

namespace segjoin {

std::string OutOfMemoryMessage(size_t bytes) {
  return "内存不足：无法分配 " + std::to_string(bytes) + " 字节";
}

void RunOrDieOnOutOfMemory(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::bad_alloc&) {
    FatalError(OutOfMemoryMessage(FailedAllocationSize()));
  }
}

}  // namespace segjoin
