#include "cli/standard_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace segjoin {
namespace {

// As segjoin-cli's main() does, so that a closed pipe fails with EPIPE
// instead of ending the test program.
class StandardOutputTest : public testing::Test {
 protected:
  void SetUp() override { previous_ = signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { signal(SIGPIPE, previous_); }

  // A pipe: [0] read end, [1] write end.
  int ends_[2] = {-1, -1};

 private:
  void (*previous_)(int) = SIG_DFL;
};

// Writes a few lines, then more than any pipe or stdio buffer holds, each
// part flushed as the command line flushes its status lines.
bool WriteLinesAndStaysGood(FILE* file) {
  StdioOutputBuffer buffer(file);
  std::ostream out(&buffer);
  out << "已经处理到：p1.mp3\n" << std::flush;
  out << std::string(1 << 20, 'x') << '\n' << std::flush;
  out << "处理完成\n" << std::flush;
  return out.good();
}

TEST_F(StandardOutputTest, AReaderThatWentAwayIsNoFailure) {
  ASSERT_EQ(pipe(ends_), 0);
  close(ends_[0]);
  FILE* file = fdopen(ends_[1], "w");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(WriteLinesAndStaysGood(file));
  fclose(file);
}

TEST_F(StandardOutputTest, AFailedWriteFailsTheStream) {
  FILE* file = fopen("/dev/full", "w");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(WriteLinesAndStaysGood(file));
  fclose(file);
}

TEST_F(StandardOutputTest, EachFlushReachesTheReader) {
  ASSERT_EQ(pipe(ends_), 0);
  // Not blocking: a line kept back in a buffer reads as nothing, not a hang.
  ASSERT_EQ(fcntl(ends_[0], F_SETFL, O_NONBLOCK), 0);
  FILE* file = fdopen(ends_[1], "w");
  ASSERT_NE(file, nullptr);
  StdioOutputBuffer buffer(file);
  std::ostream out(&buffer);

  for (const std::string line : {"已经处理到：p1.mp3\n", "处理完成\n"}) {
    out << line << std::flush;
    char received[64] = {};
    const ssize_t size = read(ends_[0], received, sizeof received);
    EXPECT_EQ(std::string(received, size > 0 ? size : 0), line);
  }
  EXPECT_TRUE(out.good());
  fclose(file);
  close(ends_[0]);
}

}  // namespace
}  // namespace segjoin
