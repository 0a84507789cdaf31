// Linked into sanitizer builds of segjoin-cli only. The leak check at exit
// needs /proc to stop the program's threads, and without /proc (a chroot, a
// container that hides it) it could only fail, whatever the program did; it
// cannot be turned off through ASAN_OPTIONS there either, as those are read
// from /proc too. So such a run goes unchecked for leaks.
#include <unistd.h>

extern "C" int __lsan_is_turned_off() {
  return access("/proc/self/task", F_OK) != 0;
}
