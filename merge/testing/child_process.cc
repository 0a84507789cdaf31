/*
 * Platform-independent parts of ChildProcess: pipe I/O built on the per-system ReadSome and
 * WriteAll. Each reader returns nothing or an empty string once the output end is gone.
 */
#include "merge/testing/child_process.h"

namespace segjoin {

bool ChildProcess::started() const { return id_ >= 0; }

int64_t ChildProcess::id() const { return id_; }

intptr_t ChildProcess::native() const { return process_; }

bool ChildProcess::Write(std::string_view bytes) {
  return input_.valid() && WriteAll(input_, bytes);
}

void ChildProcess::CloseInput() { input_.Close(); }

std::optional<std::string> ChildProcess::ReadLine() {
  if (!output_.valid()) return std::nullopt;
  std::string line;
  char byte = 0;
  bool any = false;
  // One byte at a time, so bytes after the newline stay in the pipe for the next reader or child.
  while (ReadSome(output_, &byte, 1) == 1) {
    any = true;
    if (byte == '\n') break;
    line += byte;
  }
  // `any` separates an empty line ("\n" gives "") from the end of the output (nothing).
  if (!any) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string ChildProcess::ReadAll() {
  std::string all;
  if (!output_.valid()) return all;
  char buffer[4096];
  // ReadSome gives 0 at the end of the output and on failure, which both end the loop.
  for (size_t got; (got = ReadSome(output_, buffer, sizeof buffer)) > 0;)
    all.append(buffer, got);
  return all;
}

os::File ChildProcess::TakeOutput() { return std::move(output_); }

}  // namespace segjoin
