#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "merge/platform.h"

namespace segjoin {

const char kPathSeparator = '/';

namespace {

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

// A staging file is held by its job through an exclusive lock for as long as
// the job has it open; a file nobody locks belongs to a job that is gone.
// Never waits: whoever else holds the lock could hold it for ever.
bool LockAsLive(int fd) {
  int result;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// How OpenForReading() treats a symbolic link at `path`.
enum class LinkRule { kFollow, kDoNotFollow, kRefuse };

// The kernel's protected_symlinks rule, applied whether or not this kernel
// does: in a folder anyone may write to and only owners may delete from
// (/tmp, a shared drop folder), a link is followed only if it belongs to us
// or to the folder's owner. Another user could otherwise point the next
// segment at our private files and read them in the output. There, a name
// that is no link yet is opened without following one, since another user
// may put a link in its place before the open; a link we may follow stays
// as it is, since the sticky folder lets nobody else replace it.
LinkRule LinkRuleFor(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  struct stat folder_info {};
  if (stat(folder.c_str(), &folder_info) != 0 ||
      (folder_info.st_mode & S_ISVTX) == 0 ||
      (folder_info.st_mode & S_IWOTH) == 0)
    return LinkRule::kFollow;
  struct stat link {};
  if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
    return LinkRule::kDoNotFollow;
  return link.st_uid == geteuid() || link.st_uid == folder_info.st_uid
             ? LinkRule::kFollow
             : LinkRule::kRefuse;
}

// The process's umask, read without changing it: other threads may be
// creating files. /proc tells; without /proc it is set to the narrowest mask
// for a moment, which at worst makes a file created meanwhile private. Read
// at each commit, a few times a job, since the program may change it.
mode_t ProcessUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  const mode_t found = umask(0777);
  umask(found);
  return found;
}

// The type of the file system mounted from device `device`, as
// /proc/self/mountinfo names it ("exfat", "fuseblk", ...); "" if unknown.
std::string MountedFileSystemType(dev_t device) {
  std::ifstream mounts("/proc/self/mountinfo");
  const std::string wanted =
      std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::string line;
  while (std::getline(mounts, line)) {
    // ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [TAGS...] - TYPE ...
    std::istringstream fields(line);
    std::string id, parent, numbers;
    fields >> id >> parent >> numbers;
    if (numbers != wanted) continue;
    const size_t separator = line.find(" - ");
    if (separator == std::string::npos) continue;
    std::istringstream rest(line.substr(separator + 3));
    std::string type;
    rest >> type;
    return type;
  }
  return "";
}

bool IsCardFileSystemType(std::string_view type) {
  // FUSE mounts of a block device (exfat-fuse, ntfs-3g) show as fuseblk;
  // named FUSE types say which driver runs them.
  for (std::string_view card :
       {"exfat", "vfat", "msdos", "fat", "fuseblk", "fuse.exfat",
        "fuse.exfat-fuse", "fuse.ntfs-3g", "fuse.ntfs", "fuse.ntfs3g"}) {
    if (type == card) return true;
  }
  return false;
}

// Whether the block device `device`, or the disk it is a partition of, says
// it is removable (card readers, USB sticks).
bool IsRemovableDevice(dev_t device) {
  const std::string sys = "/sys/dev/block/" + std::to_string(major(device)) +
                          ":" + std::to_string(minor(device));
  char* resolved = realpath(sys.c_str(), nullptr);
  if (resolved == nullptr) return false;
  std::string path = resolved;
  std::free(resolved);
  for (int level = 0; level < 2; ++level) {
    std::ifstream removable(path + "/removable");
    char flag = 0;
    if (removable >> flag) return flag == '1';
    path = path.substr(0, path.rfind('/'));  // a partition's disk
  }
  return false;
}

}  // namespace

namespace os {

bool CloseNative(intptr_t native) {
  return close(static_cast<int>(native)) == 0;
}

FileForReading OpenForReading(const std::string& path) {
  FileForReading opened;
  if (path.empty()) return opened;
  const LinkRule link_rule = LinkRuleFor(path);
  // A link that the kernel's protected-symlinks rule would not follow is no
  // plain file of this job's.
  if (link_rule == LinkRule::kRefuse) {
    opened.exists = true;
    opened.refused_link = true;
    return opened;
  }
  // O_NONBLOCK keeps a FIFO from stalling the job; it is no plain file.
  const int fd = OpenRetrying(
      path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                        (link_rule == LinkRule::kDoNotFollow ? O_NOFOLLOW : 0));
  if (fd < 0) {
    // A file that is there but cannot be opened (no rights, an I/O error)
    // is reported as the directory sees it, with the system's reason.
    const int open_error = errno;
    const bool not_there = errno == ENOENT || errno == ENOTDIR ||
                           errno == ENAMETOOLONG || errno == ELOOP;
    struct stat info {};
    if (not_there || stat(path.c_str(), &info) != 0) return opened;
    opened.exists = true;
    if (S_ISREG(info.st_mode)) {
      opened.plain_file = true;
      opened.size = static_cast<uint64_t>(info.st_size);
      errno = open_error;
      opened.failure_reason = LastErrorText();
    }
    return opened;
  }
  File file(fd);
  struct stat info {};
  opened.exists = true;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return opened;
  opened.plain_file = true;
  opened.size = static_cast<uint64_t>(info.st_size);
  opened.held_for_writing = HeldOpenForWriting(fd);
  opened.permissions = info.st_mode & 0666;
  // The lease goes with the close: a file someone writes is not kept open.
  if (!opened.held_for_writing) opened.file = std::move(file);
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
  // Private until committed (LimitPermissions).
  const int fd = OpenRetrying(DirectoryPath(directory),
                              O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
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

NameResult NameNameless(const File& file, const std::string& path) {
  const std::string fd_path = "/proc/self/fd/" + std::to_string(Fd(file));
  if (linkat(AT_FDCWD, fd_path.c_str(), AT_FDCWD, path.c_str(),
             AT_SYMLINK_FOLLOW) == 0)
    return NameResult::kDone;
  return errno == EEXIST ? NameResult::kNameTaken : NameResult::kFailed;
}

// A file that is not yet locked could be taken for abandoned by another
// job's clean-up: it is created under a name that clean-up leaves alone.
const bool kNewFileHeldAgainstRemoval = false;

NameResult CreateNew(const std::string& path, File& file) {
  const int fd = OpenRetrying(
      path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return errno == EEXIST ? NameResult::kNameTaken : NameResult::kFailed;
  file = File(fd);
  return NameResult::kDone;
}

MarkResult MarkAsLive(const File& file) {
  if (LockAsLive(Fd(file))) return MarkResult::kMarked;
  return errno == EWOULDBLOCK ? MarkResult::kHeldElsewhere
                              : MarkResult::kFailed;
}

NameResult MoveWithoutReplacing(const std::string& from_path,
                                const std::string& to_path) {
  const char* from = from_path.c_str();
  const char* to = to_path.c_str();
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
    return NameResult::kDone;
  if (errno == EEXIST) return NameResult::kNameTaken;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
    return NameResult::kFailed;
  // File systems without the flag (FUSE ones among them): the names are
  // unique to this process, so only a leftover of a process long gone could
  // be there.
  struct stat existing {};
  if (lstat(to, &existing) == 0) return NameResult::kNameTaken;
  return rename(from, to) == 0 ? NameResult::kDone : NameResult::kFailed;
}

CommitResult CommitStaging(File& file, const std::string& staging_path,
                           const std::string& final_path) {
  // Renamed while still open and locked: closing first would let another
  // job's clean-up take the file for abandoned and remove it.
  if (rename(staging_path.c_str(), final_path.c_str()) != 0) {
    const int error = errno;
    file.Close();
    errno = error;
    return CommitResult::kFailed;
  }
  return file.Close() ? CommitResult::kDone : CommitResult::kFailed;
}

bool ReadOnlyForUs(const std::string& path) {
  struct stat info {};
  // The effective user decides, as it does for every write: root may write
  // any file.
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 &&
         errno == EACCES;
}

void EndProcessNow(unsigned exit_code) { _exit(static_cast<int>(exit_code)); }

bool RemoveFile(const std::string& path) { return RemoveFileNow(path.c_str()); }

bool RemoveFileNow(const char* path) { return unlink(path) == 0; }

std::vector<std::string> ListDirectory(const std::string& directory,
                                       std::string_view name_prefix) {
  std::vector<std::string> names;
  DIR* dir = opendir(DirectoryPath(directory));
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != ".." && name.starts_with(name_prefix))
      names.emplace_back(name);
  }
  closedir(dir);
  return names;
}

void RemoveIfAbandoned(const std::string& path, int quiet_seconds) {
  const int fd = OpenRetrying(
      path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return;
  File file(fd);
  struct stat opened {
  }, named{};
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &opened) != 0 ||
      !S_ISREG(opened.st_mode) ||
      time(nullptr) - opened.st_mtime < quiet_seconds)
    return;
  // Only the file that was checked: the name may have been taken anew.
  if (lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
      named.st_ino == opened.st_ino) {
    unlink(path.c_str());
  }
}

void LimitPermissions(const File& file, uint32_t permissions) {
  // The owner keeps reading and writing the file; only what others may do
  // narrows. A file system without modes (exFAT, FAT) refuses or ignores it.
  fchmod(Fd(file), (0600 | (permissions & 066)) & ~ProcessUmask());
}

bool OnRemovableMedia(const std::string& directory) {
  struct stat info {};
  if (stat(DirectoryPath(directory), &info) != 0) return false;
  const std::string type = MountedFileSystemType(info.st_dev);
  if (IsCardFileSystemType(type)) return true;
  if (type.empty()) {
    // No /proc: the kernel's own drivers still say who they are.
    constexpr long kExfatMagic = 0x2011BAB0;
    constexpr long kFatMagic = 0x4d44;
    struct statfs file_system {};
    if (statfs(DirectoryPath(directory), &file_system) == 0 &&
        (file_system.f_type == kExfatMagic || file_system.f_type == kFatMagic))
      return true;
  }
  return IsRemovableDevice(info.st_dev);
}

bool FlushData(const File& file) {
  int result;
  do {
    result = fdatasync(Fd(file));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool FlushDirectory(const std::string& directory,
                    const std::string& renamed_file) {
  int fd = OpenRetrying(DirectoryPath(directory),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // fsync, not fdatasync: the rename is a change of the file's metadata
  // alone, which fdatasync may leave behind.
  if (fd < 0 && errno == EACCES)
    fd = OpenRetrying(renamed_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const File flushed(fd);
  int result;
  do {
    result = fsync(fd);
  } while (result != 0 && errno == EINTR);
  // Some file systems cannot flush a directory on its own; their renames
  // reach the device with the files' data.
  return result == 0 || errno == EINVAL || errno == EROFS ||
         errno == EOPNOTSUPP || errno == ENOSYS;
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
