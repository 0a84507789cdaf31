// Other programs that tests and benches start and watch: the program under
// test, a helper that holds a file, the readers that judge an output. One
// way to start them on every system; child_process_posix.cc and
// child_process_win32.cc implement it.
#ifndef SEGJOIN_MERGE_TESTING_CHILD_PROCESS_H_
#define SEGJOIN_MERGE_TESTING_CHILD_PROCESS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merge/platform.h"

namespace segjoin {

// Where one of a child's standard streams goes.
class ChildStream {
 public:
  enum class Kind { kInherit, kNull, kPipe, kFile, kOutput, kHanded };

  // The starter's own stream.
  ChildStream() = default;
  // The null device.
  static ChildStream Null() { return ChildStream(Kind::kNull); }
  // A pipe to the starter, which writes the child's input or reads its
  // output through ChildProcess.
  static ChildStream Pipe() { return ChildStream(Kind::kPipe); }
  // The file at `path`: read as input, created or emptied as output.
  static ChildStream File(std::string path) {
    ChildStream stream(Kind::kFile);
    stream.path_ = std::move(path);
    return stream;
  }
  // Standard error only: wherever standard output goes.
  static ChildStream SameAsOutput() { return ChildStream(Kind::kOutput); }
  // An open file or pipe end, the child's from then on: the starter's copy
  // is closed once the child has started.
  static ChildStream Handed(os::File file) {
    ChildStream stream(Kind::kHanded);
    stream.file_ = std::move(file);
    return stream;
  }

  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  const os::File& file() const { return file_; }

 private:
  explicit ChildStream(Kind kind) : kind_(kind) {}

  Kind kind_ = Kind::kInherit;
  std::string path_;
  os::File file_;
};

// Set member by member; every stream is the starter's own unless set.
struct ChildOptions {
  ChildStream in;
  ChildStream out;
  ChildStream err;
  // The child's current directory; "" for the starter's.
  std::string directory;
  // A program with a window shows it minimised, without taking the focus,
  // where the system lets the starter ask (Windows).
  bool minimized = false;
};

// How a child ended.
struct ChildEnd {
  bool by_signal = false;  // POSIX only
  int code = 0;            // the exit code, or the signal's number
};

// "exit 3", "signal 15": for messages that say how a child ended.
inline std::string Describe(const ChildEnd& end) {
  return (end.by_signal ? "signal " : "exit ") + std::to_string(end.code);
}

// A program started with its arguments; killed and waited for when dropped
// if it is still running.
class ChildProcess {
 public:
  static constexpr int kForever = -1;

  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `argv[0]` with the rest as its arguments, all UTF-8. argv[0] is
  // a path to the program; on POSIX a bare name is looked up in PATH. The
  // child starts with every signal at its default action, whatever the
  // starter ignores. On failure says why in `err`.
  bool Start(const std::vector<std::string>& argv, ChildOptions options,
             std::string* err);

  bool started() const;
  // The process id, by which the system's own calls find it.
  int64_t id() const;
  // Windows: the process handle; POSIX: the process id.
  intptr_t native() const;

  // The child's input, with ChildStream::Pipe(): writes all of `bytes`.
  bool Write(std::string_view bytes);
  // Closes the input pipe: the child reads its end.
  void CloseInput();

  // The child's output, with ChildStream::Pipe(): the next line without
  // its "\n" or "\r\n", read byte by byte so that nothing after it is taken
  // from the pipe; nothing if the output ends before a byte.
  std::optional<std::string> ReadLine();
  // Everything up to the end of the output.
  std::string ReadAll();
  // The read end of the output pipe, to hand to another child; this one
  // no longer reads it.
  os::File TakeOutput();

  // Waits up to `timeout_ms` for the child to end; nothing if it still
  // runs then, or never started.
  std::optional<ChildEnd> Wait(int timeout_ms = kForever);
  // Ends the child at once, as Task Manager or SIGKILL does, with no
  // clean-up of its own, and waits for it.
  void Kill();

 private:
  // Up to `size` bytes from the pipe end; 0 at its end or on a failure.
  static size_t ReadSome(const os::File& file, char* buffer, size_t size);
  static bool WriteAll(const os::File& file, std::string_view bytes);

  // The process: a handle on Windows, a process id on POSIX.
  intptr_t process_ = -1;
  int64_t id_ = -1;
  os::File input_;
  os::File output_;
  std::optional<ChildEnd> end_;
};

}  // namespace segjoin

#endif  // SEGJOIN_MERGE_TESTING_CHILD_PROCESS_H_
