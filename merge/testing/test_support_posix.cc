// The test fixtures that need the system's own calls, on POSIX.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "merge/testing/test_support.h"

namespace segjoin {

const bool kCanFork = true;

int InChildProcess(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

os::File OpenAsRecorder(const std::string& path) {
  return os::File(open(path.c_str(), O_WRONLY | O_APPEND));
}

SmallDiskFolder::SmallDiskFolder() {
  folder_.emplace();
  if (geteuid() == 0 && mount("segjoin-test", folder_->path().c_str(), "tmpfs",
                              0, "size=4m") == 0) {
    mounted_ = true;
    path_ = folder_->path();
  }
}

SmallDiskFolder::~SmallDiskFolder() {
  // Before the folder goes, so that its removal stays on the disk beneath.
  if (mounted_) umount2(folder_->path().c_str(), MNT_DETACH);
}

}  // namespace segjoin
