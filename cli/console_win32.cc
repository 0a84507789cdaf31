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

void PrepareConsole() {
  SetConsoleOutputCP(CP_UTF8);
  // Windows 10 and later understand "\x1b[K" once asked to; older consoles
  // refuse, and keep their behaviour.
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(output, &mode))
    SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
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
