/*
 * Implements the helpers that drive the window from outside: polling until a condition holds,
 * Windows-path wrappers that narrow wide paths to UTF-8 for the shared file helpers, reading and
 * setting control text by message, typing and pressing keys, and finding programs in this
 * program's own folder.
 */
#include "ui/win32/testing/window_driver.h"

#include "merge/testing/test_files.h"

namespace segjoin {

// The condition is tried before the deadline is checked, so one already true returns true even
// with a zero timeout; otherwise it is retried every 5 ms.
bool WaitFor(const std::function<bool()>& condition, int timeout_ms) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    if (condition()) return true;
    if (GetTickCount64() > deadline) return false;
    Sleep(5);
  }
}

std::wstring JoinPath(const std::wstring& folder, std::string_view name) {
  return folder + L"\\" + Widen(name);
}

// The shared helpers of merge/testing/test_files.h, for the Windows paths
// the driver builds.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  return WriteFileBytes(Narrow(path), bytes);
}

std::optional<std::string> ReadFileBytes(const std::wstring& path) {
  const std::string utf8 = Narrow(path);
  if (!FileExists(utf8)) return std::nullopt;
  return ReadFileOrEmpty(utf8);
}

bool FileExists(const std::wstring& path) { return FileExists(Narrow(path)); }

std::string WindowText(HWND window) {
  // The job may replace the text between two requests, so the text is read
  // in one request, into room that it does not fill.
  for (size_t room = 256;; room *= 2) {
    std::wstring text(room, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(),
                             reinterpret_cast<LPARAM>(text.data()), SMTO_BLOCK,
                             5 * kSecond, &copied))
      return "<no answer>";
    // `copied` excludes the terminator, so only a text with room to spare is known whole; at room
    // 256, a copy of 255 characters may be cut short and is retried at 512.
    if (copied + 1 < room) {
      text.resize(copied);
      return Narrow(text);
    }
  }
}

void SetText(HWND window, std::string_view text) {
  // The temporary wide string lives until the end of this statement, which outlasts the
  // synchronous send.
  SendMessageW(window, WM_SETTEXT, 0,
               reinterpret_cast<LPARAM>(Widen(text).c_str()));
}

void TypeCharacters(HWND window, std::wstring_view characters) {
  for (wchar_t character : characters)
    SendMessageW(window, WM_CHAR, character, 1);
}

void PressKeys(std::initializer_list<WORD> keys) {
  std::vector<INPUT> inputs;
  for (WORD key : keys) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    inputs.push_back(input);
  }
  for (auto key = keys.end(); key != keys.begin();) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = *--key;
    input.ki.dwFlags = KEYEVENTF_KEYUP;
    inputs.push_back(input);
  }
  // One call queues presses and releases together, so other input cannot fall between them.
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

std::wstring OwnPath() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, length);
}

std::wstring ProgramBesideThisOne(std::wstring_view name) {
  const std::wstring own = OwnPath();
  // Keeps everything up to the last backslash: "C:\b\bench.exe" with "segjoin.exe" gives
  // "C:\b\segjoin.exe"; with no backslash, npos + 1 is 0 and only the name is left.
  return own.substr(0, own.rfind(L'\\') + 1) + std::wstring(name);
}

}  // namespace segjoin
