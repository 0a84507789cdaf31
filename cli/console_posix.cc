/*
 * POSIX side of the console interface: SIGPIPE is ignored so a closed reader shows up as EPIPE,
 * the width comes from the terminal driver, and arguments need no re-encoding.
 */
#include <errno.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/console.h"

namespace segjoin {

void PrepareConsole() { signal(SIGPIPE, SIG_IGN); }

bool OutputReaderIsGone() { return errno == EPIPE; }

bool IsTerminal(FILE* stream) { return isatty(fileno(stream)) != 0; }

int TerminalColumns(FILE* stream) {
  struct winsize size = {};
  // The ioctl fails when the stream is not a terminal, giving 0.
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  // With argc 0 the range is empty instead of starting past argv's end.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace segjoin
