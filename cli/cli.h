// segjoin-cli: the merge job driven from the command line.
#ifndef SEGJOIN_CLI_CLI_H_
#define SEGJOIN_CLI_CLI_H_

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "merge/file_system.h"
#include "merge/merge_job.h"

namespace segjoin {

inline constexpr int kExitCompleted = 0;
inline constexpr int kExitNoSegment = 1;
inline constexpr int kExitFileError = 2;
inline constexpr int kExitUsage = 64;              // EX_USAGE
inline constexpr int kExitPrefixNamesChunks = 65;  // EX_DATAERR
inline constexpr int kExitNoFolder = 66;           // EX_NOINPUT
// Standard output could not be written, though the job went well.
inline constexpr int kExitOutputFailed = 74;  // EX_IOERR

// What is known about standard output.
struct OutputKind {
  // On a terminal progress lines overwrite each other and are cut to fit.
  bool terminal = false;
  // The terminal's width in columns, or 0 when unknown. Asked for each
  // progress line, so that a window resized during the job is followed.
  std::function<int()> columns;
};

int ExitCodeFor(MergeOutcome outcome);

// Runs the command line `args` (without the program name). Status texts go
// to `out`, one a line, each flushed as it is written. A failure to write
// `out` does not stop the job; it is reported on `err` afterwards.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out,
                   std::ostream& err, const OutputKind& out_kind,
                   FileSystem& file_system);

}  // namespace segjoin

#endif  // SEGJOIN_CLI_CLI_H_
