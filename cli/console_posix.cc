#include <errno.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/console.h"
#include "merge/live_staging.h"

namespace segjoin {
namespace {

constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemoveStagingFilesAndEnd(int signal_number) {
  RemoveLiveStagingFiles();
  // Ending by the signal itself, not by exit(), lets the parent (a shell
  // printing "^C", a supervisor) see how the process ended. The signal stays
  // blocked until the handler returns, and then ends the process.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

}  // namespace

void PrepareConsole() { signal(SIGPIPE, SIG_IGN); }

void RemoveStagingFilesOnInterrupt() {
  struct sigaction action = {};
  action.sa_handler = RemoveStagingFilesAndEnd;
  // One clean-up at a time, even when a second signal follows the first.
  sigemptyset(&action.sa_mask);
  for (int signal_number : kInterruptSignals)
    sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : kInterruptSignals) {
    struct sigaction previous = {};
    if (sigaction(signal_number, nullptr, &previous) == 0 &&
        previous.sa_handler == SIG_IGN)
      continue;
    sigaction(signal_number, &action, nullptr);
  }
}

bool OutputReaderIsGone() { return errno == EPIPE; }

bool IsTerminal(FILE* stream) { return isatty(fileno(stream)) != 0; }

int TerminalColumns(FILE* stream) {
  struct winsize size = {};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace segjoin
