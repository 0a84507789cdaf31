// clang-format off
// windows.h must come before the other Windows headers.
#include <windows.h>
#include <io.h>
#include <shellapi.h>
// clang-format on

#include <errno.h>
#include <stdlib.h>

#include "cli/console.h"
#include "merge/win32_text.h"

namespace segjoin {

namespace {

// The console's settings as the program found them. They belong to the
// console, not to the process: left changed, they would outlive it, and a
// program run next in the same window that writes GBK would print garbage.
UINT earlier_code_page = 0;  // 0: none changed
HANDLE changed_mode_of = nullptr;
DWORD earlier_mode = 0;

void RestoreConsole() {
  if (earlier_code_page != 0) SetConsoleOutputCP(earlier_code_page);
  if (changed_mode_of != nullptr) SetConsoleMode(changed_mode_of, earlier_mode);
}

// Runs first on Ctrl+C, Ctrl+Break and a closed window, and passes the event
// on to the handler that ends the program.
BOOL WINAPI RestoreOnConsoleEvent(DWORD) {
  RestoreConsole();
  return FALSE;
}

}  // namespace

void PrepareConsole() {
  // Only a console has a code page: output into a pipe or a file is UTF-8
  // as written.
  const UINT code_page = GetConsoleOutputCP();
  if (code_page != 0 && code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
    earlier_code_page = code_page;
  // Windows 10 and later understand "\x1b[K" once asked to; older consoles
  // refuse, and keep their behaviour.
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(output, &mode) &&
      (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0 &&
      SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    changed_mode_of = output;
    earlier_mode = mode;
  }
  // Every way out: the return from main() or exit(), and the console events
  // (handlers registered later run first).
  std::atexit(RestoreConsole);
  SetConsoleCtrlHandler(RestoreOnConsoleEvent, TRUE);
}

bool OutputReaderIsGone() {
  // The C runtime turns ERROR_BROKEN_PIPE and ERROR_NO_DATA into EPIPE but
  // not ERROR_PIPE_NOT_CONNECTED, which Wine reports for a closed pipe.
  const unsigned long error = _doserrno;
  return errno == EPIPE || error == ERROR_BROKEN_PIPE ||
         error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
}

bool IsTerminal(FILE* stream) { return _isatty(_fileno(stream)) != 0; }

int TerminalColumns(FILE* stream) {
  const auto console =
      reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(console, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

std::vector<std::string> CommandLineArguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return arguments;
}

}  // namespace segjoin
