/*
 * POSIX side of the child launcher. Start turns each ChildStream into posix_spawn file actions,
 * resets every signal the starter may ignore or block, and starts the program with posix_spawnp.
 * Wait reaps the child through waitpid and caches how it ended in end_, so Kill and the destructor
 * never reap twice.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "merge/testing/child_process.h"

extern char** environ;

namespace segjoin {
namespace {

// The file actions and attributes of one spawn, released when dropped.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

ChildEnd EndOf(int status) {
  // waitpid is called without WUNTRACED, so only an exit or a killing signal reaches here.
  if (WIFSIGNALED(status)) return {true, WTERMSIG(status)};
  return {false, WEXITSTATUS(status)};
}

}  // namespace

ChildProcess::~ChildProcess() {
  // A child that has ended was already reaped by Wait, so only a running one is killed and then
  // reaped.
  if (started() && !end_) Kill();
}

bool ChildProcess::Start(const std::vector<std::string>& argv,
                         ChildOptions options, std::string* err) {
  if (argv.empty()) {
    *err = "no program to start";
    return false;
  }
  SpawnSetup setup;
  const auto fail = [this] {
    input_.Close();
    output_.Close();
    return false;
  };
  // The ends this side keeps; the child's ends close here once it runs.
  os::File child_in, child_out;
  const struct {
    const ChildStream& stream;
    int target;
    os::File* ours;
    os::File* theirs;
  } streams[] = {
      {options.in, STDIN_FILENO, &input_, &child_in},
      {options.out, STDOUT_FILENO, &output_, &child_out},
      {options.err, STDERR_FILENO, nullptr, nullptr},
  };
  // The order in, out, err matters: file actions run in the order added, so standard output is in
  // place before kOutput copies it onto standard error.
  for (const auto& [stream, target, ours, theirs] : streams) {
    const bool input = target == STDIN_FILENO;
    switch (stream.kind()) {
      case ChildStream::Kind::kInherit:
        break;
      case ChildStream::Kind::kNull:
      case ChildStream::Kind::kFile: {
        const std::string path = stream.kind() == ChildStream::Kind::kNull
                                     ? "/dev/null"
                                     : stream.path();
        posix_spawn_file_actions_addopen(
            &setup.actions, target, path.c_str(),
            input ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
      }
      case ChildStream::Kind::kPipe: {
        if (ours == nullptr) {
          *err = "standard error cannot be a pipe of its own";
          return fail();
        }
        int ends[2];
        // O_CLOEXEC keeps both ends out of the child and out of any other child; the dup2 action
        // gives the child its own copy without that flag.
        if (pipe2(ends, O_CLOEXEC) != 0) {
          *err = std::string("cannot make a pipe: ") + strerror(errno);
          return fail();
        }
        *ours = os::File(ends[input ? 1 : 0]);
        *theirs = os::File(ends[input ? 0 : 1]);
        // The starter keeps the other end, e.g. for input the write end goes to input_ and the
        // read end becomes the child's standard input.
        posix_spawn_file_actions_adddup2(&setup.actions, theirs->native(),
                                         target);
        break;
      }
      case ChildStream::Kind::kOutput:
        posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, target);
        break;
      case ChildStream::Kind::kHanded:
        posix_spawn_file_actions_adddup2(
            &setup.actions, static_cast<int>(stream.file().native()), target);
        break;
    }
  }
  if (options.directory != "")
    posix_spawn_file_actions_addchdir_np(&setup.actions,
                                         options.directory.c_str());
  // A test runner may ignore SIGPIPE or SIGINT; the child must meet them as
  // a user's shell would start it.
  sigset_t defaults;
  // SIGKILL and SIGSTOP can be neither caught nor ignored, so they are left out of the set.
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> pointers;
  for (const std::string& arg : argv)
    pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  pid_t pid = -1;
  // The error comes back as the return value, not errno, hence strerror(failure).
  const int failure = posix_spawnp(&pid, pointers[0], &setup.actions,
                                   &setup.attributes, pointers.data(), environ);
  if (failure != 0) {
    *err = "cannot start " + argv[0] + ": " + strerror(failure);
    return fail();
  }
  process_ = id_ = pid;
  return true;
}

size_t ChildProcess::ReadSome(const os::File& file, char* buffer, size_t size) {
  for (;;) {
    const ssize_t got = read(static_cast<int>(file.native()), buffer, size);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return 0;
  }
}

bool ChildProcess::WriteAll(const os::File& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put =
        write(static_cast<int>(file.native()), bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

std::optional<ChildEnd> ChildProcess::Wait(int timeout_ms) {
  if (end_ || !started()) return end_;
  const pid_t pid = static_cast<pid_t>(id_);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Polled: waitpid has no timeout of its own.
  for (;;) {
    int status = 0;
    // kForever blocks in waitpid; any other timeout polls with WNOHANG every millisecond until the
    // deadline, e.g. Wait(0) checks once and gives up.
    const pid_t got =
        waitpid(pid, &status, timeout_ms == kForever ? 0 : WNOHANG);
    if (got == pid) {
      end_ = EndOf(status);
      return end_;
    }
    // EINTR retries; any other error, such as a child already reaped elsewhere, gives nothing.
    if (got < 0 && errno != EINTR) return std::nullopt;
    if (got == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

void ChildProcess::Kill() {
  if (!started() || end_) return;
  // SIGKILL cannot be caught, so the blocking Wait that follows returns once the child has been
  // killed.
  kill(static_cast<pid_t>(id_), SIGKILL);
  Wait();
}

}  // namespace segjoin
