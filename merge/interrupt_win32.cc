#include <windows.h>

#include "merge/interrupt.h"
#include "merge/live_staging.h"
#include "merge/platform.h"

namespace segjoin {
namespace {

// The exit code a console program ended by Ctrl+C has on Windows.
constexpr unsigned kEndedByConsoleEvent = 0xC000013A;  // STATUS_CONTROL_C_EXIT

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI StopStagingAndEnd(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      break;
    default:
      return FALSE;  // logoff and shutdown reach services only
  }
  // No staging file is started from now on; those open go with the process.
  RemoveLiveStagingFiles();
  os::EndProcessNow(kEndedByConsoleEvent);
}

}  // namespace

void RemoveStagingFilesOnInterrupt() {
  SetConsoleCtrlHandler(StopStagingAndEnd, TRUE);
}

}  // namespace segjoin
