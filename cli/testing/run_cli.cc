/*
 * Runs the command line in this process, catching standard output and error in string streams, and
 * returns them with the exit code.
 */
#include "cli/testing/run_cli.h"

#include <sstream>

#include "cli/cli.h"

namespace segjoin {

CliResult RunCli(const std::vector<std::string>& args, FileSystem& file_system,
                 const OutputKind& out_kind) {
  std::ostringstream out, err;
  const int exit_code = RunCommandLine(args, out, err, out_kind, file_system);
  return {exit_code, out.str(), err.str()};
}

}  // namespace segjoin
