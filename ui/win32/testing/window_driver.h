// The Win32 window driven from outside, as a user would drive it: what the
// window test driver (test_driver.cc) and the pace measurement
// (window_bench.cc) share. The programs run under Wine or on Windows.
#ifndef SEGJOIN_UI_WIN32_TESTING_WINDOW_DRIVER_H_
#define SEGJOIN_UI_WIN32_TESTING_WINDOW_DRIVER_H_

#include <windows.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merge/naming.h"
#include "merge/testing/child_process.h"
#include "merge/win32_text.h"
#include "ui/layout.h"

namespace segjoin {

// The prefix of the series the drivers write.
inline constexpr std::string_view kPrefix = "2023-05-20184601";
inline constexpr int kSecond = 1000;

// Polls `condition` until it holds or `timeout_ms` has passed.
bool WaitFor(const std::function<bool()>& condition, int timeout_ms);

std::wstring JoinPath(const std::wstring& folder, std::string_view name);

bool WriteFileBytes(const std::wstring& path, const std::string& bytes);

// The whole file, or nothing if it does not exist.
std::optional<std::string> ReadFileBytes(const std::wstring& path);

bool FileExists(const std::wstring& path);

// A folder of its own for one run of the program, with a copy of it inside;
// removed with everything in it at the end.
class TestFolder {
 public:
  TestFolder(const std::wstring& program, std::wstring_view name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    path_ = std::wstring(temp) + L"segjoin-test-" +
            std::to_wstring(GetCurrentProcessId()) + L"-" + std::wstring(name);
    CreateDirectoryW(path_.c_str(), nullptr);
    program_ = path_ + L"\\segjoin.exe";
    CopyFileW(program.c_str(), program_.c_str(), FALSE);
  }
  ~TestFolder() {
    for (const std::string& name : FileNames())
      DeleteFileW(JoinPath(path_, name).c_str());
    RemoveDirectoryW(path_.c_str());
  }

  std::vector<std::string> FileNames() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((path_ + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        names.push_back(Narrow(entry.cFileName));
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return names;
  }
  const std::wstring& path() const { return path_; }
  const std::wstring& program() const { return program_; }

  // Writes segments first..last of `size` bytes each, every one with its own
  // content; returns them joined in order.
  std::string WriteSeries(int first, int last, size_t size,
                          std::string_view prefix = kPrefix) const {
    std::string joined;
    for (int number = first; number <= last; ++number) {
      std::string segment(size, '\0');
      for (size_t i = 0; i < size; ++i)
        segment[i] = static_cast<char>(
            (number * 131 + prefix.back() * 17 + i * 7 + (i >> 9)) & 0xff);
      WriteFileBytes(JoinPath(path_, std::string(prefix) +
                                         std::to_string(number) + ".mp3"),
                     segment);
      joined += segment;
    }
    return joined;
  }

  std::optional<std::string> Output() const {
    return ReadFileBytes(JoinPath(path_, kOutputFileName));
  }

 private:
  std::wstring path_;
  std::wstring program_;
};

std::string WindowText(HWND window);

void SetText(HWND window, std::string_view text);

void TypeCharacters(HWND window, std::wstring_view characters);

// Presses keys through the system's input, as a keyboard would, so that the
// program sees the modifier state too. `keys` are pressed in order and
// released in reverse.
void PressKeys(std::initializer_list<WORD> keys);

class RunningProgram {
 public:
  // What the program shows first, by which it is found.
  enum class FirstWindow { kMainWindow, kMessageBox };

  // Starts the program asking for a minimised window, from a current
  // directory other than its own.
  explicit RunningProgram(const TestFolder& folder)
      : RunningProgram(folder.program(), {}, FirstWindow::kMainWindow) {}

  RunningProgram(const std::wstring& program,
                 const std::vector<std::string>& arguments,
                 FirstWindow first_window)
      : first_window_(first_window) {
    std::vector<std::string> argv = {Narrow(program)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    ChildOptions options;
    options.directory = Narrow(temp);
    options.minimized = true;
    std::string err;
    if (!process_.Start(argv, std::move(options), &err)) return;
    WaitFor([this] { return (window_ = FindWindowOfProcess()) != nullptr; },
            30 * kSecond);
  }

  HWND window() const { return window_; }
  HWND control(ControlId id) const { return GetDlgItem(window_, id); }
  HANDLE process() const {
    return process_.started() ? reinterpret_cast<HANDLE>(process_.native())
                              : nullptr;
  }
  DWORD process_id() const { return static_cast<DWORD>(process_.id()); }
  std::string Status() const { return WindowText(control(kStatusFieldId)); }

  HWND Focus() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    // The thread that made the window, the program's main thread.
    const DWORD thread = GetWindowThreadProcessId(window_, nullptr);
    if (thread == 0 || !GetGUIThreadInfo(thread, &info)) return nullptr;
    return info.hwndFocus;
  }

  bool WaitForFocusOn(HWND control) const {
    return WaitFor([&] { return Focus() == control; }, 5 * kSecond);
  }

  void ClickStart() const {
    SendMessageW(control(kStartButtonId), BM_CLICK, 0, 0);
  }

  // The exit code once the process has ended within `timeout_ms`.
  std::optional<DWORD> WaitForExit(int timeout_ms) const {
    const std::optional<ChildEnd> end = process_.Wait(timeout_ms);
    if (!end) return std::nullopt;
    return static_cast<DWORD>(end->code);
  }

  // Follows the status field until it shows `final_text` and returns every
  // text it showed on the way, the final one included.
  std::vector<std::string> StatusTextsUntil(std::string_view final_text,
                                            int timeout_ms) const {
    std::vector<std::string> seen;
    WaitFor(
        [&] {
          std::string text = Status();
          if (seen.empty() || seen.back() != text) seen.push_back(text);
          return text == final_text;
        },
        timeout_ms);
    return seen;
  }

 private:
  struct WindowSearch {
    DWORD process_id;
    FirstWindow kind;
    HWND found;
  };

  // A visible top-level window of the process: the main window holds a
  // Start button, a message box is of the dialog class.
  static BOOL CALLBACK TakeIfProgramWindow(HWND window, LPARAM lparam) {
    auto& search = *reinterpret_cast<WindowSearch*>(lparam);
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    if (process_id != search.process_id || !IsWindowVisible(window))
      return TRUE;
    wchar_t class_name[16] = {};
    GetClassNameW(window, class_name, 16);
    const bool wanted = search.kind == FirstWindow::kMainWindow
                            ? GetDlgItem(window, kStartButtonId) != nullptr
                            : std::wstring_view(class_name) == L"#32770";
    if (!wanted) return TRUE;
    search.found = window;
    return FALSE;
  }

  HWND FindWindowOfProcess() const {
    WindowSearch search{process_id(), first_window_, nullptr};
    EnumWindows(&RunningProgram::TakeIfProgramWindow,
                reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  const FirstWindow first_window_;
  // Waiting keeps how it ended.
  mutable ChildProcess process_;
  HWND window_ = nullptr;
};

std::wstring OwnPath();

std::wstring ProgramBesideThisOne(std::wstring_view name);

}  // namespace segjoin

#endif  // SEGJOIN_UI_WIN32_TESTING_WINDOW_DRIVER_H_
