// Times the Win32 window's job against segjoin-cli.exe (beside this
// program) on a long series of small segments, where the cost is in the
// field requests rather than in the bytes, and prints the figures. Runs under
// Wine (scripts/bench-windows) or on Windows:
//   segjoin_window_bench.exe [path\to\segjoin.exe]
// Without a path it uses the segjoin.exe beside itself. Not a test: the
// figures depend on the machine.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "merge/merge_job.h"
#include "merge/naming.h"
#include "merge/testing/child_process.h"
#include "merge/win32_text.h"
#include "ui/layout.h"
#include "ui/win32/testing/window_driver.h"

namespace segjoin {
namespace {

// How the window's job keeps up with the command line on a long series of
// small segments, where the cost is in the field requests rather than in the
// bytes. Prints figures; the outcome depends on the machine.

double Seconds(LONGLONG ticks) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(ticks) / static_cast<double>(frequency.QuadPart);
}

LONGLONG Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// segjoin-cli.exe on the series, its output thrown away: the wall time, or
// nothing if it failed.
std::optional<double> TimeCommandLine(const std::wstring& cli,
                                      const TestFolder& folder) {
  ChildProcess child;
  ChildOptions options;
  options.out = ChildStream::Null();
  options.err = ChildStream::Null();
  std::string err;
  const LONGLONG start = Now();
  if (!child.Start({Narrow(cli), "--dir", Narrow(folder.path()),
                    std::string(kPrefix), "1"},
                   std::move(options), &err))
    return std::nullopt;
  const std::optional<ChildEnd> end = child.Wait();
  const double seconds = Seconds(Now() - start);
  if (!end || end->code != 0) return std::nullopt;
  return seconds;
}

// The window's job on the series, from the click on Start until the status
// field shows the job done; nothing if it did not finish.
std::optional<double> TimeWindowJob(const TestFolder& folder) {
  RunningProgram program(folder);
  if (program.window() == nullptr) return std::nullopt;
  SetText(program.control(kStartNumberFieldId), "1");
  const LONGLONG start = Now();
  program.ClickStart();
  const bool done = WaitFor([&] { return program.Status() == kCompletedText; },
                            300 * kSecond);
  const double seconds = Seconds(Now() - start);
  SendMessageW(program.window(), WM_CLOSE, 0, 0);
  program.WaitForExit(10 * kSecond);
  if (!done) return std::nullopt;
  return seconds;
}

struct Spread {
  double median, lowest, highest;
};

Spread SpreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

int MeasurePace(const std::wstring& program_path) {
  constexpr int kSegments = 5000;
  constexpr size_t kSegmentSize = 2000;
  constexpr int kRounds = 5;
  TestFolder folder(program_path, L"pace");
  const std::string expected = folder.WriteSeries(1, kSegments, kSegmentSize);
  const std::wstring cli = ProgramBesideThisOne(L"segjoin-cli.exe");
  const std::wstring output = JoinPath(folder.path(), kOutputFileName);
  std::printf("%d segments of %zu bytes, %d rounds\n", kSegments, kSegmentSize,
              kRounds);
  std::vector<double> cli_times, window_times;
  for (int round = 1; round <= kRounds; ++round) {
    // Each goes first every other round, so neither always meets a cache
    // the other has just warmed.
    const bool window_first = round % 2 == 0;
    for (bool window : {window_first, !window_first}) {
      DeleteFileW(output.c_str());
      const std::optional<double> seconds =
          window ? TimeWindowJob(folder) : TimeCommandLine(cli, folder);
      const char* name = window ? "window" : "command line";
      if (!seconds || folder.Output() != expected) {
        std::printf("%s: the job failed or its output is wrong\n", name);
        return 1;
      }
      std::printf("round %d  %-12s %6.3f s\n", round, name, *seconds);
      (window ? window_times : cli_times).push_back(*seconds);
    }
  }
  const Spread cli_spread = SpreadOf(cli_times);
  const Spread window_spread = SpreadOf(window_times);
  for (const auto& [name, spread] :
       {std::pair{"command line", cli_spread}, {"window", window_spread}})
    std::printf("%-12s median %6.3f s (lowest %.3f, highest %.3f)\n", name,
                spread.median, spread.lowest, spread.highest);
  const double goal = 4 * cli_spread.median + 0.5;
  std::printf(
      "window / command line: %.1fx\n"
      "goal: window <= 4 x command line + 0.5 s = %.3f s: %s\n",
      window_spread.median / cli_spread.median, goal,
      window_spread.median <= goal ? "met" : "missed");
  return 0;
}

}  // namespace
}  // namespace segjoin

int wmain(int argc, wchar_t** argv) {
  using namespace segjoin;
  const std::wstring program =
      argc > 1 ? std::wstring(argv[1]) : ProgramBesideThisOne(L"segjoin.exe");
  if (!FileExists(program)) {
    std::printf("no program at %s\n", Narrow(program).c_str());
    return 2;
  }
  return MeasurePace(program);
}
