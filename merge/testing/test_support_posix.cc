// The test fixtures that need the system's own calls, on POSIX.
#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>

#include "merge/testing/test_support.h"

namespace segjoin {

const bool kCanFork = true;

// Runs `body` in a forked child and returns the child's exit status, or -1 when fork or the wait
// fails or the child did not exit normally (killed by a signal, say); only the low 8 bits of
// body's result survive as the status.
int InChildProcess(const std::function<int()>& body) {
  const pid_t child = fork();
  // _exit skips the atexit handlers and stdio flushes the child copied from the parent.
  if (child == 0) _exit(body());
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

os::File OpenAsRecorder(const std::string& path) {
  return os::File(open(path.c_str(), O_WRONLY | O_APPEND));
}

os::File OpenAsPlayer(const std::string& path) {
  return os::File(open(path.c_str(), O_RDONLY));
}

void MakeReadOnly(const std::string& path) { chmod(path.c_str(), 0444); }

namespace {

// The user "nobody", or nothing where there is none.
std::optional<std::pair<uid_t, gid_t>> Nobody() {
  const passwd* entry = getpwnam("nobody");
  if (entry == nullptr) return std::nullopt;
  return std::make_pair(entry->pw_uid, entry->pw_gid);
}

}  // namespace

bool RunningAsRoot() { return geteuid() == 0; }

// Acts only under root: hands the folder and everything beneath it to "nobody", then drops the
// effective group before the user, since setegid is refused once the effective user is no longer
// root; ok_ stays true only if every step succeeded, and switched_ tells the destructor what to
// undo.
AsOrdinaryUser::AsOrdinaryUser(const std::string& folder) {
  if (geteuid() != 0) return;
  const auto nobody = Nobody();
  ok_ = nobody.has_value();
  if (!ok_) return;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(PathOf(folder))) {
    ok_ =
        ok_ && lchown(entry.path().c_str(), nobody->first, nobody->second) == 0;
  }
  ok_ = ok_ && chown(folder.c_str(), nobody->first, nobody->second) == 0 &&
        setegid(nobody->second) == 0;
  switched_ = ok_ && seteuid(nobody->first) == 0;
  ok_ = switched_;
}

AsOrdinaryUser::~AsOrdinaryUser() {
  if (!switched_) return;
  // Regains the user before the group, the reverse order, and aborts rather than let later tests
  // run under the wrong identity.
  if (seteuid(0) != 0 || setegid(0) != 0) std::abort();
}

bool PlaceOtherUsersLink(const std::string& folder, const std::string& target,
                         const std::string& path) {
  const auto nobody = Nobody();
  // Makes the folder sticky and world-writable (01777) and leaves a link in it owned by "nobody";
  // false unless running as root and every step succeeds.
  return geteuid() == 0 && nobody && chmod(folder.c_str(), 01777) == 0 &&
         symlink(target.c_str(), path.c_str()) == 0 &&
         lchown(path.c_str(), nobody->first, nobody->second) == 0;
}

SmallDiskFolder::SmallDiskFolder() {
  folder_.emplace();
  // Mounting needs root; without it, or if the 4 MiB tmpfs mount fails, mounted_ and path_ are
  // left unset.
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
