/*
 * Readies the process, then hands the arguments, buffered standard output, standard error and the
 * real file system to RunCommandLine, whose result becomes the exit status.
 */
#include <cstdio>
#include <iostream>

#include "cli/cli.h"
#include "cli/console.h"
#include "cli/standard_output.h"
#include "merge/disk_file_system.h"
#include "merge/interrupt.h"

int main(int argc, char** argv) {
  segjoin::RemoveStagingFilesOnInterrupt();
  // Comes after the interrupt handling is set up, as PrepareConsole requires.
  segjoin::PrepareConsole();
  segjoin::StdioOutputBuffer stdout_buffer(stdout);
  std::ostream out(&stdout_buffer);
  const segjoin::OutputKind out_kind = {
      .terminal = segjoin::IsTerminal(stdout),
      .columns = [] { return segjoin::TerminalColumns(stdout); },
  };
  return segjoin::RunCommandLine(segjoin::CommandLineArguments(argc, argv), out,
                                 std::cerr, out_kind,
                                 segjoin::RealFileSystem());
}
