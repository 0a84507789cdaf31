// Ending a program that has a job running, from outside: the job's staging
// files must not outlive it.
#ifndef SEGJOIN_MERGE_INTERRUPT_H_
#define SEGJOIN_MERGE_INTERRUPT_H_

namespace segjoin {

// POSIX: Ctrl+C (SIGINT), SIGTERM and a closed terminal or ended session
// (SIGHUP) remove the job's staging files, then end the process by that
// signal. Signals the process was started with ignored (nohup) stay ignored.
// Windows: Ctrl+C, Ctrl+Break and closing the console stop new staging and
// end the process at once (exit code STATUS_CONTROL_C_EXIT); the staging
// files, marked delete-on-close, go with their handles.
void RemoveStagingFilesOnInterrupt();

}  // namespace segjoin

#endif  // SEGJOIN_MERGE_INTERRUPT_H_
