// What the command line needs from the terminal and the process, per
// platform.
#ifndef SEGJOIN_CLI_CONSOLE_H_
#define SEGJOIN_CLI_CONSOLE_H_

#include <cstdio>
#include <string>
#include <vector>

namespace segjoin {

// Readies the process for the command line's output. Windows: UTF-8 text
// reaches the console unmangled (consoles default to the ANSI code page) and
// the console obeys the erase-line sequence; the console gets its earlier
// settings back on every way out, so call this after any console event
// handler that ends the process is in place. POSIX: a closed standard output
// no longer kills the process with SIGPIPE; writes to it fail with EPIPE
// instead, and the job goes on.
void PrepareConsole();

// Whether the stdio write or flush that has just failed found the reader
// gone (a closed pipe) rather than failing to write. Asked at once, while
// the failure's reason is still at hand.
bool OutputReaderIsGone();

bool IsTerminal(FILE* stream);

// The width of the terminal behind `stream` in columns; 0 when unknown.
int TerminalColumns(FILE* stream);

// The arguments after the program name, as UTF-8 (Windows hands main() its
// arguments in the ANSI code page, which cannot hold every prefix).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace segjoin

#endif  // SEGJOIN_CLI_CONSOLE_H_
