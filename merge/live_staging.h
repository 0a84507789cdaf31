// The staging files of the jobs running in this process, removed on demand
// so that a process ended by a signal leaves none of them behind.
#ifndef SEGJOIN_MERGE_LIVE_STAGING_H_
#define SEGJOIN_MERGE_LIVE_STAGING_H_

namespace segjoin {

// Removes every named staging file this process still has open. Safe to call
// from a signal handler on POSIX; the process is expected to end right after.
void RemoveLiveStagingFiles();

}  // namespace segjoin

#endif  // SEGJOIN_MERGE_LIVE_STAGING_H_
