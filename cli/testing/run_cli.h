// The command line run in the test's own process, its output caught.
#ifndef SEGJOIN_CLI_TESTING_RUN_CLI_H_
#define SEGJOIN_CLI_TESTING_RUN_CLI_H_

#include <string>
#include <vector>

#include "cli/status_output.h"
#include "merge/disk_file_system.h"
#include "merge/file_system.h"

namespace segjoin {

struct CliResult {
  int exit_code;
  std::string out;
  std::string err;
};

// RunCommandLine with `args` on `file_system`; standard output is not a
// terminal unless `out_kind` says so.
CliResult RunCli(const std::vector<std::string>& args,
                 FileSystem& file_system = RealFileSystem(),
                 const OutputKind& out_kind = {});

}  // namespace segjoin

#endif  // SEGJOIN_CLI_TESTING_RUN_CLI_H_
