#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "merge/platform.h"

namespace segjoin {

const char kPathSeparator = '/';

namespace {

constexpr uint64_t kLargestReadableFile = INT32_MAX;  // 2 GiB - 1

int Fd(const os::File& file) { return static_cast<int>(file.native()); }

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// "" stands for the root: the run directory of a program in "/".
const char* DirectoryPath(const std::string& directory) {
  return directory.empty() ? "/" : directory.c_str();
}

// Whether another program holds the file open for writing: the POSIX stand-in
// for a share mode that denies writers. A read lease is refused with EAGAIN
// while any process has the file open for writing; once granted, a writer's
// open() waits until the lease goes with the close of `fd`, so nobody starts
// writing during the read.
bool HeldOpenForWriting(int fd) {
  // Breaking a lease signals its holder with SIGIO, whose default action
  // ends the process. Our leases last one read, so the signal carries
  // nothing we need.
  static std::once_flag ignore_sigio;
  std::call_once(ignore_sigio, [] {
    struct sigaction current {};
    if (sigaction(SIGIO, nullptr, &current) == 0 &&
        current.sa_handler == SIG_DFL) {
      signal(SIGIO, SIG_IGN);
    }
  });
  // Other errors mean leases are unavailable here (a file system without
  // them, a file we do not own without CAP_LEASE): read without the check.
  return fcntl(fd, F_SETLEASE, F_RDLCK) != 0 && errno == EAGAIN;
}

bool IsReadableSize(uint64_t size) {
  return size > 0 && size <= kLargestReadableFile;
}

// Why a file that exists cannot be a segment, as far as its kind and size
// tell; kMissing when they allow it.
SeriesEnd SizeAbsence(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return SeriesEnd::kNotAFile;
  const auto size = static_cast<uint64_t>(info.st_size);
  if (size == 0) return SeriesEnd::kShort;
  if (size > kLargestReadableFile) return SeriesEnd::kTooLarge;
  return SeriesEnd::kMissing;
}

// A staging file is held by its job through an exclusive lock for as long as
// the job has it open; a file nobody locks belongs to a job that is gone.
bool LockAsLive(int fd) {
  int result;
  do {
    result = flock(fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

}  // namespace

namespace os {

bool CloseNative(intptr_t native) {
  return close(static_cast<int>(native)) == 0;
}

FileForReading OpenForReading(const std::string& path,
                              uint64_t unreadable_from) {
  FileForReading opened;
  if (path.empty()) return opened;
  // O_NONBLOCK keeps a FIFO from stalling the job; it is refused below.
  const int fd =
      OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // A segment that is there but cannot be read (no rights, an I/O error
    // from a worn card) must not pass for the end of the series: the rest of
    // the recording would be silently dropped.
    const int open_error = errno;
    const bool not_there = errno == ENOENT || errno == ENOTDIR ||
                           errno == ENAMETOOLONG || errno == ELOOP;
    struct stat info {};
    if (not_there || stat(path.c_str(), &info) != 0) return opened;
    opened.absence = SizeAbsence(info);
    if (S_ISREG(info.st_mode) &&
        static_cast<uint64_t>(info.st_size) >= unreadable_from &&
        IsReadableSize(static_cast<uint64_t>(info.st_size))) {
      opened.result = OpenResult::kUnreadable;
      errno = open_error;
      opened.failure_reason = LastErrorText();
    } else if (S_ISREG(info.st_mode) && opened.absence == SeriesEnd::kMissing) {
      opened.absence = SeriesEnd::kShort;  // too short to be read anyway
    }
    return opened;
  }
  File file(fd);
  struct stat info {};
  if (fstat(fd, &info) != 0) return opened;
  opened.absence = SizeAbsence(info);
  if (!S_ISREG(info.st_mode)) return opened;
  const auto size = static_cast<uint64_t>(info.st_size);
  if (!IsReadableSize(size)) return opened;
  if (HeldOpenForWriting(fd)) {
    opened.absence = SeriesEnd::kBeingWritten;
    return opened;
  }
  opened.result = OpenResult::kOpened;
  opened.file = std::move(file);
  opened.size = size;
  return opened;
}

std::optional<size_t> ReadAt(const File& file, uint64_t offset, char* data,
                             size_t size) {
  for (;;) {
    const ssize_t got = pread(Fd(file), data, size, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return std::nullopt;
  }
}

bool WriteAt(const File& file, uint64_t offset, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written =
        pwrite(Fd(file), data, size, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      errno = ENOSPC;  // a write that makes no progress has found no room
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
    offset += static_cast<uint64_t>(written);
  }
  return true;
}

KernelCopy CopyInKernel(const File& from, uint64_t from_offset, const File& to,
                        uint64_t to_offset, uint64_t size, uint64_t& copied) {
  copied = 0;
  auto in = static_cast<off_t>(from_offset);
  auto out = static_cast<off_t>(to_offset);
  while (copied < size) {
    const uint64_t piece = std::min<uint64_t>(size - copied, 1u << 30);
    const ssize_t done = copy_file_range(Fd(from), &in, Fd(to), &out,
                                         static_cast<size_t>(piece), 0);
    if (done == 0) return KernelCopy::kDone;  // the source ended early
    if (done < 0) {
      switch (errno) {
        case EINTR:
          continue;
        case EXDEV:
        case EINVAL:
        case ENOSYS:
        case EOPNOTSUPP:
        case EBADF:  // older kernels refuse some file kinds this way
          return KernelCopy::kUnsupported;
        case EIO:
          // Either side may have failed; a read of the source tells which.
          {
            char probe;
            return pread(Fd(from), &probe, 1, in) < 0
                       ? KernelCopy::kReadFailed
                       : KernelCopy::kWriteFailed;
          }
        default:
          return KernelCopy::kWriteFailed;
      }
    }
    copied += static_cast<uint64_t>(done);
  }
  return KernelCopy::kDone;
}

void Preallocate(const File& file, uint64_t offset, uint64_t size) {
  // Keeps the file's length as it is: the data is appended afterwards, and a
  // file that ends early must not look longer than what was written.
  fallocate(Fd(file), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
            static_cast<off_t>(size));
}

File CreateNameless(const std::string& directory) {
  const int fd = OpenRetrying(DirectoryPath(directory),
                              O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return File();
  File file(fd);
  // The file gets its name through /proc at the end. Without /proc (a
  // chroot, a small container) it could never be named, so it is not used.
  const std::string fd_path = "/proc/self/fd/" + std::to_string(fd);
  if (access(fd_path.c_str(), F_OK) != 0) return File();
  // Locked like a named staging file, so that once linked under its staging
  // name no other job's clean-up takes it for abandoned.
  if (!LockAsLive(fd)) return File();
  return file;
}

bool NameNameless(const File& file, const std::string& path) {
  const std::string fd_path = "/proc/self/fd/" + std::to_string(Fd(file));
  return linkat(AT_FDCWD, fd_path.c_str(), AT_FDCWD, path.c_str(),
                AT_SYMLINK_FOLLOW) == 0;
}

CreateResult CreateStaging(const std::string& path, File& file) {
  const int fd = OpenRetrying(
      path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0)
    return errno == EEXIST ? CreateResult::kNameTaken : CreateResult::kFailed;
  File created(fd);
  struct stat info {};
  // Another job's clean-up may have removed the file between its creation
  // and the lock; it then counts as a taken name and another is tried.
  if (!LockAsLive(fd) || fstat(fd, &info) != 0) return CreateResult::kFailed;
  if (info.st_nlink == 0) return CreateResult::kNameTaken;
  file = std::move(created);
  return CreateResult::kCreated;
}

bool CommitStaging(File& file, const std::string& staging_path,
                   const std::string& final_path) {
  // Renamed while still open and locked: closing first would let another
  // job's clean-up take the file for abandoned and remove it.
  if (rename(staging_path.c_str(), final_path.c_str()) != 0) {
    file.Close();
    return false;
  }
  return file.Close();
}

bool RemoveFile(const std::string& path) { return RemoveFileNow(path.c_str()); }

bool RemoveFileNow(const char* path) { return unlink(path) == 0; }

std::vector<std::string> ListDirectory(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(DirectoryPath(directory));
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

void RemoveIfAbandoned(const std::string& path) {
  const int fd = OpenRetrying(
      path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return;
  File file(fd);
  struct stat opened {
  }, named{};
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &opened) != 0 ||
      !S_ISREG(opened.st_mode))
    return;
  // Only the file that was checked: the name may have been taken anew.
  if (lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
      named.st_ino == opened.st_ino) {
    unlink(path.c_str());
  }
}

bool SameDirectory(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  return stat(DirectoryPath(a), &first) == 0 &&
         stat(DirectoryPath(b), &second) == 0 && S_ISDIR(first.st_mode) &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

std::string LastErrorText() { return std::generic_category().message(errno); }

}  // namespace os

std::optional<std::string> RunDirectory() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length =
        readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::nullopt;
    if (static_cast<size_t>(length) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(length));
      const size_t slash = path.rfind('/');
      if (slash == std::string::npos) return std::nullopt;
      return path.substr(0, slash);
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool ChangeCurrentDirectory(const std::string& directory) {
  return chdir(DirectoryPath(directory)) == 0;
}

}  // namespace segjoin
