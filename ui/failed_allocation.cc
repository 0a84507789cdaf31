// Replaces the global allocation functions so that a failed allocation
// remembers its size: the fatal error box can then say how much was asked
// for. Linked into the window programs only.
#include "ui/failed_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// For the whole process, not per thread: an allocation that fails on a
// worker thread (the copy into the output) is reported on the thread that
// waits for it.
std::atomic<size_t> last_failed_allocation{0};

}  // namespace

void* operator new(size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* memory = std::malloc(size)) return memory;
    // Give a registered handler its chance to free memory, as the standard
    // allocator does.
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      last_failed_allocation = size;
      throw std::bad_alloc();
    }
    handler();
  }
}

void* operator new[](size_t size) { return ::operator new(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }

namespace segjoin {

size_t FailedAllocationSize() { return last_failed_allocation; }

}  // namespace segjoin
