#include "merge/live_staging.h"

namespace segjoin {

// Placeholder until the staging layer keeps its list of live files.
void RemoveLiveStagingFiles() {}

}  // namespace segjoin
