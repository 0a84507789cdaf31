// The names of the staging files that this process has on disk right now, so
// that a program ended by a signal or by closing its window mid-job can
// remove them on its way out. Files without a name need no such care.
#ifndef SEGJOIN_MERGE_LIVE_STAGING_H_
#define SEGJOIN_MERGE_LIVE_STAGING_H_

#include <string>

namespace segjoin {

// Notes `path` as a staging file this process is writing. Returns the slot
// to forget it by, or -1 if the process is shutting down (the caller must
// then drop the file) or every slot is taken (the file is then left to the
// next job's clean-up should the process die).
int RememberLiveStaging(const std::string& path);

// Whether RemoveLiveStagingFiles() has begun: a file created after it must
// not stay.
bool ShuttingDown();

void ForgetLiveStaging(int slot);

// Removes every staging file still remembered and refuses new ones. Safe in a
// signal handler on POSIX: it neither allocates nor locks.
void RemoveLiveStagingFiles();

}  // namespace segjoin

#endif  // SEGJOIN_MERGE_LIVE_STAGING_H_
