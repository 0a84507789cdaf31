#include "ui/win32/window_driver.h"

namespace segjoin {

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

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                nullptr) &&
      written == bytes.size();
  CloseHandle(file);
  return ok;
}

std::optional<std::string> ReadFileBytes(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  LARGE_INTEGER size{};
  GetFileSizeEx(file, &size);
  std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
  size_t done = 0;
  DWORD got = 1;
  while (done < bytes.size() && got > 0 &&
         ReadFile(file, bytes.data() + done,
                  static_cast<DWORD>(bytes.size() - done), &got, nullptr))
    done += got;
  CloseHandle(file);
  bytes.resize(done);
  return bytes;
}

bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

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
    if (copied + 1 < room) {
      text.resize(copied);
      return Narrow(text);
    }
  }
}

void SetText(HWND window, std::string_view text) {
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
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

std::wstring OwnPath() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, length);
}

std::wstring ProgramBesideThisOne(std::wstring_view name) {
  const std::wstring own = OwnPath();
  return own.substr(0, own.rfind(L'\\') + 1) + std::wstring(name);
}

}  // namespace segjoin
