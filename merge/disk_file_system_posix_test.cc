// The file layer's cases that only POSIX has: FIFOs, leases and their
// signal, file modes and users, shared folders, locks, the kernel copy,
// /proc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "merge/disk_file_system.h"
#include "merge/live_staging.h"
#include "merge/merge_job.h"
#include "merge/naming.h"
#include "merge/platform.h"
#include "merge/testing/test_support.h"

namespace segjoin {
namespace {

mode_t DefaultUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

constexpr uid_t kNobody = 65534;
constexpr uid_t kStranger = 4242;     // neither the job's user nor root
constexpr uid_t kFolderOwner = 4343;  // owns the shared folder

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return 07777;
  return info.st_mode & 07777;
}

// Runs `body` in a child process as nobody; its result, or 99 if the user
// could not be taken on.
int AsNobody(const std::function<int()>& body) {
  return InChildProcess([&] {
    if (setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0)
      return 99;
    return body();
  });
}

class SegmentReadPosixTest : public testing::Test {
 protected:
  DiskFileSystem file_system_;
  ScopedTempDir dir_;
};

TEST_F(SegmentReadPosixTest, ThingsThatAreNoSegmentAreAbsent) {
  WriteFileOrDie(dir_.Path("empty.mp3"), "");
  std::filesystem::create_directory(dir_.Path("folder.mp3"));
  // A FIFO would block a plain open() until someone writes to it.
  ASSERT_EQ(mkfifo(dir_.Path("fifo.mp3").c_str(), 0600), 0);
  // Sparse: 2 GiB exactly is one byte too large.
  WriteFileOrDie(dir_.Path("huge.mp3"), "");
  std::filesystem::resize_file(dir_.Path("huge.mp3"), 2147483648u);

  for (const char* name :
       {"missing.mp3", "empty.mp3", "folder.mp3", "fifo.mp3", "huge.mp3"}) {
    EXPECT_EQ(file_system_.OpenSegment(dir_.Path(name)).state,
              SegmentState::kEndsSeries)
        << name;
  }
  EXPECT_EQ(file_system_.OpenSegment("").state, SegmentState::kEndsSeries);
  EXPECT_FALSE(FileExists(dir_.Path("missing.mp3")));

  std::filesystem::resize_file(dir_.Path("huge.mp3"), 2147483647u);
  EXPECT_EQ(file_system_.OpenSegment(dir_.Path("huge.mp3")).state,
            SegmentState::kPresent);
}

TEST_F(SegmentReadPosixTest, LeaseBreakSignalCannotEndTheProcess) {
  WriteFileOrDie(dir_.Path("a.mp3"), "x");
  // Opening takes the lease, whose break the signal announces.
  file_system_.OpenSegment(dir_.Path("a.mp3"));
  struct sigaction action {};
  ASSERT_EQ(sigaction(SIGIO, nullptr, &action), 0);
  EXPECT_NE(action.sa_handler, SIG_DFL);
}

struct RightsCase {
  const char* name;
  size_t size;  // 0: a directory
  SegmentState state;
};

class NoReadRightsTest : public SegmentReadPosixTest,
                         public testing::WithParamInterface<RightsCase> {};

// Runs as an ordinary user, since root reads everything.
TEST_P(NoReadRightsTest, FileThatCannotBeOpenedIsUnreadableNotAbsent) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  const std::string path = dir_.Path("a.mp3");
  if (GetParam().size == 0) {
    std::filesystem::create_directory(path);
  } else {
    WriteFileOrDie(path, PatternBytes(GetParam().size, 1));
  }
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);

  const int state = InChildProcess([&] {
    if (setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0)
      return 99;
    return static_cast<int>(file_system_.OpenSegment(path).state);
  });
  EXPECT_EQ(state, static_cast<int>(GetParam().state));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoReadRightsTest,
    testing::Values(RightsCase{"LargeEnough", 200, SegmentState::kUnreadable},
                    RightsCase{"TooShortToCount", 199, SegmentState::kEndsSeries},
                    RightsCase{"Directory", 0, SegmentState::kEndsSeries}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KernelCopyTest, SourceThatEndsEarlyGivesWhatItHas) {
  ScopedTempDir dir;
  const std::string content = PatternBytes(100'003, 4);
  WriteFileOrDie(dir.Path("from"), content);
  os::File from(open(dir.Path("from").c_str(), O_RDONLY));
  os::File to(open(dir.Path("to").c_str(), O_RDWR | O_CREAT, 0600));
  ASSERT_TRUE(from.valid() && to.valid());
  uint64_t copied = 0;
  const os::KernelCopy result =
      os::CopyInKernel(from, 3, to, 0, content.size(), copied);
  if (result == os::KernelCopy::kUnsupported)
    GTEST_SKIP() << "no kernel copy on this file system";
  EXPECT_EQ(result, os::KernelCopy::kDone);
  EXPECT_EQ(copied, content.size() - 3);
  to.Close();
  EXPECT_TRUE(ReadFileOrEmpty(dir.Path("to")) == content.substr(3));
}

// Not the 0600 of a private temporary file: the output is for the user,
// whichever way it was staged.
TEST(StagingPosixTest, OutputHasTheUsersModeNotAPrivateOne) {
  for (const bool nameless : {true, false}) {
    for (const bool kernel_copy : {true, false}) {
      SCOPED_TRACE(testing::Message() << "nameless " << nameless
                                      << ", kernel copy " << kernel_copy);
      ScopedTempDir dir;
      DiskFileSystem file_system({nameless, kernel_copy});
      auto staging = file_system.CreateStagingFile(dir.path(), nullptr);
      ASSERT_NE(staging, nullptr);
      ASSERT_TRUE(staging->Append("data", 4));
      ASSERT_TRUE(staging->CommitAs(dir.Path("out.mp3"), CommitOf::kOutput));
      struct stat info {};
      ASSERT_EQ(stat(dir.Path("out.mp3").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0666, 0666 & ~DefaultUmask());
    }
  }
}

struct SharedFolderCase {
  const char* name;
  mode_t folder_mode;
  uid_t link_owner;
  SegmentState state;
};

class SharedFolderLinkTest : public testing::TestWithParam<SharedFolderCase> {};

// In a folder anyone may write to, another user can plant a link named like
// the next segment that points at a file of ours; a link is followed only
// where the kernel's protected_symlinks rule would follow it, whatever this
// kernel's setting. The job runs as nobody, who may read the target.
TEST_P(SharedFolderLinkTest, ForeignLinkInStickyFolderIsNoSegment) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become other users";
  const SharedFolderCase& param = GetParam();
  ScopedTempDir parent;
  ASSERT_EQ(chmod(parent.path().c_str(), 0755), 0);
  const std::string folder = parent.Path("shared");
  const std::string target = parent.Path("private.mp3");
  WriteFileOrDie(target, PatternBytes(1000, 1));
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chown(folder.c_str(), kFolderOwner, kFolderOwner), 0);
  ASSERT_EQ(chmod(folder.c_str(), param.folder_mode), 0);
  const std::string link = JoinPath(folder, "P2.mp3");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), param.link_owner, param.link_owner), 0);

  const int state = AsNobody([&] {
    return static_cast<int>(DiskFileSystem().OpenSegment(link).state);
  });
  EXPECT_EQ(state, static_cast<int>(param.state));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedFolderLinkTest,
    testing::Values(SharedFolderCase{"StrangersLinkInStickyFolder", 01777,
                                     kStranger, SegmentState::kEndsSeries},
                    SharedFolderCase{"OwnLinkInStickyFolder", 01777, kNobody,
                                     SegmentState::kPresent},
                    SharedFolderCase{"FolderOwnersLinkInStickyFolder", 01777,
                                     kFolderOwner, SegmentState::kPresent},
                    SharedFolderCase{"StrangersLinkInFolderWithoutStickyBit",
                                     0777, kStranger, SegmentState::kPresent},
                    SharedFolderCase{
                        "StrangersLinkInStickyFolderOnlyItsOwnerWrites", 01755,
                        kStranger, SegmentState::kPresent}),
    [](const auto& info) { return std::string(info.param.name); });

// A job in a shared folder never makes a private recording readable: the
// chunks and the output allow others no more than the most private segment
// does, and the umask still applies.
struct PermissionCase {
  const char* name;
  std::vector<mode_t> segment_modes;
  mode_t umask;
  mode_t first_chunk_mode;  // of the first two segments
  mode_t output_mode;       // of all, as is the last chunk
};

class OutputPermissionTest : public testing::TestWithParam<PermissionCase> {};

TEST_P(OutputPermissionTest, NoWiderThanTheMostPrivateSegment) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
  const PermissionCase& param = GetParam();
  ScopedTempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
  for (size_t i = 0; i < param.segment_modes.size(); ++i) {
    const std::string path = dir.Path("P" + std::to_string(i + 1) + ".mp3");
    WriteFileOrDie(path, PatternBytes(3000, static_cast<int>(i)));
    ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(path.c_str(), param.segment_modes[i]), 0);
  }
  // A threshold that cuts a chunk after every two segments.
  const int result = AsNobody([&] {
    umask(param.umask);
    FakeFields fields("P", "1");
    DiskFileSystem file_system({.nameless_staging = false});
    return MergeJob(fields.typed, fields, dir.path(), file_system, 5000)
                       .Run() == MergeOutcome::kCompleted
               ? 0
               : 1;
  });
  ASSERT_EQ(result, 0);
  EXPECT_EQ(ModeOf(dir.Path("合成音频.mp3")), param.output_mode);
  EXPECT_EQ(ModeOf(dir.Path("合成音频1.mp3")), param.first_chunk_mode);
  EXPECT_EQ(ModeOf(dir.Path("合成音频2.mp3")), param.output_mode);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputPermissionTest,
    testing::Values(
        PermissionCase{
            "AllReadable", {0644, 0644, 0644, 0644}, 022, 0644, 0644},
        PermissionCase{
            "OnePrivateLate", {0644, 0644, 0644, 0600}, 022, 0644, 0600},
        PermissionCase{
            "OneForTheGroupEarly", {0664, 0640, 0666, 0644}, 002, 0640, 0640},
        PermissionCase{
            "UmaskNarrowerStill", {0666, 0666, 0666, 0666}, 077, 0600, 0600}),
    [](const auto& info) { return std::string(info.param.name); });

// Until it is committed, nobody but its owner may open a staging file, let
// alone read what is being joined or lock it.
TEST(StagingPosixTest, StagingFileIsPrivateWhileWritten) {
  ScopedTempDir dir;
  DiskFileSystem file_system({.nameless_staging = false});
  auto staging = file_system.CreateStagingFile(dir.path(), nullptr);
  ASSERT_NE(staging, nullptr);
  ASSERT_TRUE(staging->Append("data", 4) && staging->Flush());
  const std::vector<std::string> names = dir.List();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(IsStagingFileName(names[0])) << names[0];
  EXPECT_EQ(ModeOf(dir.Path(names[0])), 0600u);
}

struct LockHolderCase {
  const char* name;
  bool helper_is_nobody;  // else the job's own user
};

class LockHolderTest : public testing::TestWithParam<LockHolderCase> {};

// A program that takes the lock on every new file in the folder the moment
// it appears must not stall a job. Another user cannot even open a staging
// file, so the job goes on untouched; a program of the job's own user may
// win a new file's lock before the job: the job leaves that file to it and
// takes another name, or fails once it runs out of names, but never waits.
TEST_P(LockHolderTest, JobNeverWaitsForALock) {
  if (GetParam().helper_is_nobody && geteuid() != 0)
    GTEST_SKIP() << "needs root to become nobody";
  ScopedTempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const pid_t helper = fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    if (GetParam().helper_is_nobody &&
        (setresgid(kNobody, kNobody, kNobody) != 0 ||
         setresuid(kNobody, kNobody, kNobody) != 0))
      _exit(1);
    const int watch = inotify_init();
    if (watch < 0 || inotify_add_watch(watch, dir.path().c_str(),
                                       IN_CREATE | IN_MOVED_TO) < 0)
      _exit(1);
    for (;;) {
      alignas(inotify_event) char events[4096];
      const ssize_t got = read(watch, events, sizeof events);
      if (got <= 0) _exit(1);
      for (char* at = events; at < events + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0) {
          // Held for good: the descriptor stays open.
          const int fd = open(dir.Path(event->name).c_str(), O_RDONLY);
          if (fd >= 0) flock(fd, LOCK_EX | LOCK_NB);
        }
        at += sizeof(inotify_event) + event->len;
      }
    }
  }
  // Time for the helper's watch to start.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  constexpr int kCommitted = 0, kRanOutOfNames = 1;
  const int result = InChildProcess([&] {
    alarm(20);  // a job stuck on a lock dies here
    DiskFileSystem file_system({.nameless_staging = false});
    for (int i = 0; i < 50; ++i) {
      auto staging = file_system.CreateStagingFile(dir.path(), nullptr);
      if (!staging) return kRanOutOfNames;
      if (!staging->Append("data", 4) ||
          !staging->CommitAs(dir.Path("out.mp3"), CommitOf::kOutput))
        return 2;
    }
    return kCommitted;
  });
  kill(helper, SIGKILL);
  waitpid(helper, nullptr, 0);

  if (GetParam().helper_is_nobody) {
    EXPECT_EQ(result, kCommitted);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"out.mp3"});
    return;
  }
  EXPECT_TRUE(result == kCommitted || result == kRanOutOfNames) << result;
  // What the helper took is left to it, and no staging file of a live job
  // stays behind.
  for (const std::string& name : dir.List()) {
    EXPECT_TRUE(name == "out.mp3" || IsUnmarkedStagingName(name)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LockHolderTest,
    testing::Values(LockHolderCase{"AnotherUser", true},
                    LockHolderCase{"TheJobsOwnUser", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnmarkedCase {
  const char* name;
  int age_seconds;
  bool locked;
  bool removed;
};

class UnmarkedCleanUpTest : public testing::TestWithParam<UnmarkedCase> {};

// A file still under the name it is created with belongs to a job between
// its create and its lock, or to one killed in that moment: clean-up takes
// it only once it is old and nobody holds it.
TEST_P(UnmarkedCleanUpTest, OnlyOldUnlockedOnesGo) {
  ScopedTempDir dir;
  const std::string path =
      dir.Path(UnmarkedStagingName(StagingFileName(4194305, 0, 1)));
  WriteFileOrDie(path, "");
  const struct timeval then[2] = {{time(nullptr) - GetParam().age_seconds, 0},
                                  {time(nullptr) - GetParam().age_seconds, 0}};
  ASSERT_EQ(utimes(path.c_str(), then), 0);
  os::File holder(open(path.c_str(), O_RDONLY));
  ASSERT_TRUE(holder.valid());
  if (GetParam().locked) {
    ASSERT_EQ(flock(holder.native(), LOCK_EX), 0);
  }

  DiskFileSystem().RemoveAbandonedStagingFiles(dir.path());

  EXPECT_EQ(!FileExists(path), GetParam().removed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnmarkedCleanUpTest,
    testing::Values(UnmarkedCase{"Fresh", 0, false, false},
                    UnmarkedCase{"OldAndHeld", 3600, true, false},
                    UnmarkedCase{"OldAndAbandoned", 3600, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A shutdown (a signal, the window closing) that comes while a file without
// a name gets one must not leave it behind under that name.
TEST(StagingPosixTest, ShutdownDuringCommitLeavesNothing) {
  ScopedTempDir dir;
  const int result = InChildProcess([&] {
    DiskFileSystem file_system({.nameless_staging = true});
    auto staging = file_system.CreateStagingFile(dir.path(), nullptr);
    if (!staging || !staging->Append("data", 4)) return 1;
    RemoveLiveStagingFiles();
    return staging->CommitAs(dir.Path("out.mp3"), CommitOf::kOutput) ? 2 : 0;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(dir.List(), std::vector<std::string>{});
}

TEST(RunDirectoryTest, IsTheFolderOfTheExecutable) {
  const std::optional<std::string> run_directory = RunDirectory();
  ASSERT_TRUE(run_directory.has_value());
  ASSERT_FALSE(run_directory->empty());
  EXPECT_NE(run_directory->back(), '/');
  EXPECT_EQ(std::filesystem::path(*run_directory),
            std::filesystem::canonical("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace segjoin
