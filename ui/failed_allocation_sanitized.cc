// The sanitizers bring allocation functions of their own, which must not be
// replaced. An allocation that fails there is reported by the sanitizer,
// with its size, and ends the process before any handler could name it.
#include "ui/failed_allocation.h"

namespace segjoin {

size_t FailedAllocationSize() { return 0; }

}  // namespace segjoin
