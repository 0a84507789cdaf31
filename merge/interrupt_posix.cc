#include <signal.h>

#include "merge/interrupt.h"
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

}  // namespace segjoin
