#include "cli/status_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace segjoin {
namespace {

using std::chrono::milliseconds;

// Longer than any test runs: nothing held back comes out before Finish().
constexpr milliseconds kNeverDue{3'600'000};

// Keeps what had been written at each flush; the pacer flushes from a
// thread of its own.
class FlushRecorder : public std::stringbuf {
 public:
  std::vector<std::string> Flushed() {
    std::lock_guard lock(mutex_);
    return flushed_;
  }

 protected:
  int sync() override {
    std::lock_guard lock(mutex_);
    flushed_.push_back(str());
    return 0;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> flushed_;
};

std::string Progress(int number) {
  return "已经处理到：p" + std::to_string(number) + ".mp3";
}

struct PaceCase {
  const char* name;
  bool terminal;
  milliseconds pace;
  // What the stream holds at each flush, five progress lines and the final
  // text shown and then Finish() called.
  std::vector<std::string> flushed;
};

class StatusPaceTest : public testing::TestWithParam<PaceCase> {};

TEST_P(StatusPaceTest, ShowsWhatThePaceAllows) {
  const PaceCase& c = GetParam();
  FlushRecorder recorder;
  std::ostream out(&recorder);
  int columns_asked = 0;
  const OutputKind kind = {.terminal = c.terminal,
                           .columns =
                               [&columns_asked] {
                                 ++columns_asked;
                                 return 80;
                               },
                           .pace = c.pace};
  {
    StatusOutput status(out, kind);
    for (int number = 1; number <= 5; ++number) status.Show(Progress(number));
    status.Show("处理完成");
    status.Finish();
  }
  EXPECT_EQ(recorder.Flushed(), c.flushed);
  // The terminal's size is asked only for the lines drawn.
  if (c.terminal) {
    EXPECT_EQ(columns_asked, c.pace == kNeverDue ? 2 : 5);
  } else {
    EXPECT_EQ(columns_asked, 0);
  }
}

const std::string kAll = Progress(1) + "\n" + Progress(2) + "\n" + Progress(3) +
                         "\n" + Progress(4) + "\n" + Progress(5) +
                         "\n处理完成\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusPaceTest,
    testing::Values(
        // Into a pipe every line stays, but the flushes are paced: the first
        // line at once, the rest at the end.
        PaceCase{"PipeFlushesFirstLineThenAtTheEnd",
                 false,
                 kNeverDue,
                 {Progress(1) + "\n", kAll}},
        PaceCase{
            "PipeWithoutPaceFlushesEachLine",
            false,
            milliseconds(0),
            {Progress(1) + "\n", Progress(1) + "\n" + Progress(2) + "\n",
             Progress(1) + "\n" + Progress(2) + "\n" + Progress(3) + "\n",
             Progress(1) + "\n" + Progress(2) + "\n" + Progress(3) + "\n" +
                 Progress(4) + "\n",
             kAll.substr(0, kAll.size() - std::string("处理完成\n").size()),
             kAll}},
        // On a terminal the lines between are never drawn; the last one is.
        PaceCase{
            "TerminalDrawsFirstAndLastProgress",
            true,
            kNeverDue,
            {Progress(1), Progress(1) + "\r\x1b[K" + Progress(5),
             Progress(1) + "\r\x1b[K" + Progress(5) + "\r\x1b[K处理完成\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Waits, up to a generous bound that only a broken pacer reaches, until
// `recorder` has flushed `wanted`.
bool FlushedInTime(FlushRecorder& recorder, const std::string& wanted) {
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < give_up) {
    for (const std::string& flushed : recorder.Flushed())
      if (flushed == wanted) return true;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return false;
}

TEST(StatusOutputTest, LineHeldBackComesOutWithoutAnotherText) {
  // A segment that takes long to copy must not leave the reader with the
  // line before it.
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    FlushRecorder recorder;
    std::ostream out(&recorder);
    const OutputKind kind = {
        .terminal = terminal, .columns = nullptr, .pace = milliseconds(20)};
    StatusOutput status(out, kind);
    status.Show(Progress(1));
    status.Show(Progress(2));
    const std::string both = terminal ? Progress(1) + "\r\x1b[K" + Progress(2)
                                      : Progress(1) + "\n" + Progress(2) + "\n";
    EXPECT_TRUE(FlushedInTime(recorder, both));
  }
}

TEST(StatusOutputTest, FinishEndsTheOpenProgressLine) {
  FlushRecorder recorder;
  std::ostream out(&recorder);
  const OutputKind kind = {
      .terminal = true, .columns = nullptr, .pace = kNeverDue};
  StatusOutput status(out, kind);
  status.Show(Progress(1));
  status.Show(Progress(2));
  status.Finish();
  // A warning written next starts on a line of its own, after the newest
  // progress.
  EXPECT_EQ(recorder.str(), Progress(1) + "\r\x1b[K" + Progress(2) + "\n");
}

}  // namespace
}  // namespace segjoin
