/*
 * Windows side of the child launcher. Start builds a quoted UTF-16 command line and gives each
 * redirected stream an inheritable handle in STARTUPINFOW. It then starts the program with
 * CreateProcessW, keeping the process handle for Wait, Kill and the destructor. Only the copies
 * made for the child can be inherited, and the starter's copies close when Start returns. Exit
 * codes are reported as they are; on Windows a child never ends by signal.
 */
#include <windows.h>

#include "merge/testing/child_process.h"
#include "merge/win32_text.h"

namespace segjoin {
namespace {

// One argument as the C runtime's parser reads it back: quoted when it is
// empty or holds a blank or a quote, its backslashes doubled before a quote.
std::wstring QuotedArgument(const std::wstring& argument) {
  if (!argument.empty() &&
      argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return argument;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // A quote takes its preceding backslashes doubled plus one more, e.g. a\"b becomes a\\\"b
    // inside the quotes.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// The program's path is read up to the next quote, backslashes and all.
std::wstring CommandLine(const std::vector<std::string>& argv) {
  std::wstring line = L"\"" + Widen(argv[0]) + L"\"";
  for (size_t i = 1; i < argv.size(); ++i)
    line += L" " + QuotedArgument(Widen(argv[i]));
  return line;
}

std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0,
                 nullptr);
  // Without a system text the code number is still reported.
  if (text == nullptr) return "error " + std::to_string(code);
  std::wstring message = text;
  LocalFree(text);
  // The system text ends in a line break, which would split one-line messages.
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r'))
    message.pop_back();
  return Narrow(message);
}

HANDLE Handle(const os::File& file) {
  return reinterpret_cast<HANDLE>(file.native());
}

// A copy of `handle` that the child inherits; only these copies are
// inheritable, so that no other child keeps a pipe end open.
os::File InheritableCopy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy,
                       0, TRUE, DUPLICATE_SAME_ACCESS))
    return os::File();
  return os::File(reinterpret_cast<intptr_t>(copy));
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (!started()) return;
  if (!end_) Kill();
  // The handle is closed even after the child ended; Wait keeps it open so it can read the exit
  // code.
  CloseHandle(reinterpret_cast<HANDLE>(process_));
}

bool ChildProcess::Start(const std::vector<std::string>& argv,
                         ChildOptions options, std::string* err) {
  if (argv.empty()) {
    *err = "no program to start";
    return false;
  }
  const auto fail = [&](const std::string& what) {
    *err = what + ": " + SystemMessage(GetLastError());
    input_.Close();
    output_.Close();
    return false;
  };
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (options.minimized) {
    startup.dwFlags |= STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWMINNOACTIVE;
  }
  // With STARTF_USESTDHANDLES all three handles are taken from startup, so once any stream is
  // redirected, even an inherited one must be filled in.
  const bool redirected = options.in.kind() != ChildStream::Kind::kInherit ||
                          options.out.kind() != ChildStream::Kind::kInherit ||
                          options.err.kind() != ChildStream::Kind::kInherit;
  // The child's ends, closed here once it runs.
  os::File child_ends[3];
  const struct {
    const ChildStream& stream;
    DWORD own;
    os::File* ours;
    HANDLE* theirs;
  } streams[] = {
      {options.in, STD_INPUT_HANDLE, &input_, &startup.hStdInput},
      {options.out, STD_OUTPUT_HANDLE, &output_, &startup.hStdOutput},
      {options.err, STD_ERROR_HANDLE, nullptr, &startup.hStdError},
  };
  for (int i = 0; redirected && i < 3; ++i) {
    const auto& [stream, own, ours, theirs] = streams[i];
    const bool input = own == STD_INPUT_HANDLE;
    os::File& child_end = child_ends[i];
    switch (stream.kind()) {
      case ChildStream::Kind::kInherit:
        // The starter's own, as is where it cannot be copied (none).
        child_end = InheritableCopy(GetStdHandle(own));
        if (!child_end.valid()) {
          *theirs = GetStdHandle(own);
          continue;
        }
        break;
      case ChildStream::Kind::kNull:
      case ChildStream::Kind::kFile: {
        const std::wstring path = stream.kind() == ChildStream::Kind::kNull
                                      ? L"NUL"
                                      : Widen(stream.path());
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        HANDLE file = CreateFileW(
            path.c_str(), input ? GENERIC_READ : GENERIC_WRITE,
            FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
            input || stream.kind() == ChildStream::Kind::kNull ? OPEN_EXISTING
                                                               : CREATE_ALWAYS,
            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
          return fail("cannot open " + Narrow(path));
        child_end = os::File(reinterpret_cast<intptr_t>(file));
        break;
      }
      case ChildStream::Kind::kPipe: {
        if (ours == nullptr) {
          // Sets an error code so that fail has a system text to add.
          SetLastError(ERROR_INVALID_PARAMETER);
          return fail("standard error cannot be a pipe of its own");
        }
        HANDLE read_end = nullptr, write_end = nullptr;
        // Both ends are created uninheritable; only the child's copy is made inheritable, and the
        // starter's spare original closes when this case ends.
        if (!CreatePipe(&read_end, &write_end, nullptr, 0))
          return fail("cannot make a pipe");
        os::File read_file(reinterpret_cast<intptr_t>(read_end));
        os::File write_file(reinterpret_cast<intptr_t>(write_end));
        child_end = InheritableCopy(input ? read_end : write_end);
        if (!child_end.valid()) return fail("cannot hand on a pipe");
        *ours = std::move(input ? write_file : read_file);
        break;
      }
      case ChildStream::Kind::kOutput:
        *theirs = startup.hStdOutput;
        continue;
      case ChildStream::Kind::kHanded:
        child_end = InheritableCopy(Handle(stream.file()));
        if (!child_end.valid()) return fail("cannot hand on a file");
        break;
    }
    *theirs = Handle(child_end);
  }
  // With no stream redirected, the child gets the starter's streams the default way and inherits
  // no handles.
  if (redirected) startup.dwFlags |= STARTF_USESTDHANDLES;

  const std::wstring program = Widen(argv[0]);
  std::wstring command_line = CommandLine(argv);
  const std::wstring directory = Widen(options.directory);
  PROCESS_INFORMATION process{};
  // A program path is given, so no search path is used, and the command line needs a writable
  // buffer.
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                      redirected, 0, nullptr,
                      directory.empty() ? nullptr : directory.c_str(), &startup,
                      &process))
    return fail("cannot start " + argv[0]);
  // The thread handle is never used, so it is closed at once.
  CloseHandle(process.hThread);
  process_ = reinterpret_cast<intptr_t>(process.hProcess);
  id_ = process.dwProcessId;
  return true;
}

size_t ChildProcess::ReadSome(const os::File& file, char* buffer, size_t size) {
  DWORD got = 0;
  // At the end of a pipe the read fails, which reads as 0, the same as the end of the output.
  if (!ReadFile(Handle(file), buffer, static_cast<DWORD>(size), &got, nullptr))
    return 0;
  return got;
}

bool ChildProcess::WriteAll(const os::File& file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD put = 0;
    if (!WriteFile(Handle(file), bytes.data(), static_cast<DWORD>(bytes.size()),
                   &put, nullptr) ||
        put == 0)
      return false;
    bytes.remove_prefix(put);
  }
  return true;
}

std::optional<ChildEnd> ChildProcess::Wait(int timeout_ms) {
  if (end_ || !started()) return end_;
  HANDLE process = reinterpret_cast<HANDLE>(process_);
  DWORD code = 0;
  if (WaitForSingleObject(process, timeout_ms == kForever
                                       ? INFINITE
                                       : static_cast<DWORD>(timeout_ms)) !=
          WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process, &code))
    return std::nullopt;
  end_ = ChildEnd{false, static_cast<int>(code)};
  return end_;
}

void ChildProcess::Kill() {
  if (!started() || end_) return;
  // Task Manager's exit code.
  TerminateProcess(reinterpret_cast<HANDLE>(process_), 1);
  Wait();
}

}  // namespace segjoin
