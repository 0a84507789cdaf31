// The size of the allocation that last failed in the process, for the
// out-of-memory message.
#ifndef SEGJOIN_UI_FAILED_ALLOCATION_H_
#define SEGJOIN_UI_FAILED_ALLOCATION_H_

#include <cstddef>

namespace segjoin {

// Bytes the last failed allocation asked for, on whichever thread; 0 if
// none failed or the size is not known.
size_t FailedAllocationSize();

}  // namespace segjoin

#endif  // SEGJOIN_UI_FAILED_ALLOCATION_H_
