// segjoin-cli: the merge job driven from the command line.
#ifndef SEGJOIN_CLI_CLI_H_
#define SEGJOIN_CLI_CLI_H_

#include <ostream>
#include <string>
#include <vector>

#include "cli/status_output.h"
#include "merge/file_system.h"
#include "merge/merge_job.h"

namespace segjoin {

inline constexpr int kExitCompleted = 0;
inline constexpr int kExitNoSegment = 1;
inline constexpr int kExitFileError = 2;
// --clean: the segments cannot form one stream; nothing was written.
inline constexpr int kExitRefused = 3;
inline constexpr int kExitUsage = 64;              // EX_USAGE
inline constexpr int kExitPrefixNamesChunks = 65;  // EX_DATAERR
inline constexpr int kExitNoFolder = 66;           // EX_NOINPUT
// Standard output could not be written, though the job went well.
inline constexpr int kExitOutputFailed = 74;  // EX_IOERR

int ExitCodeFor(MergeOutcome outcome);

// Runs the command line `args` (without the program name). Status texts go
// to `out`, one a line, paced as `out_kind` says. A failure to write
// `out` does not stop the job; it is reported on `err` afterwards.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out,
                   std::ostream& err, const OutputKind& out_kind,
                   FileSystem& file_system);

}  // namespace segjoin

#endif  // SEGJOIN_CLI_CLI_H_
