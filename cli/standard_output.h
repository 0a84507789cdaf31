// Standard output as the command line writes it.
#ifndef SEGJOIN_CLI_STANDARD_OUTPUT_H_
#define SEGJOIN_CLI_STANDARD_OUTPUT_H_

#include <cstdio>
#include <streambuf>

namespace segjoin {

// Writes a stream through a C stdio file (stdout), each flush reaching the
// reader at once. Nothing that happens to the output ends the job:
// - When the reader has gone away (a closed pipe, as in `segjoin-cli ... |
//   head -1`), the rest is dropped and the stream stays good; nobody is left
//   to tell, and the exit code still reports the job.
// - Any other failed write (a full disk, /dev/full) makes the stream fail,
//   so that the caller can report it once the job is done.
// On POSIX the caller ignores SIGPIPE, so that a closed pipe shows up here.
class StdioOutputBuffer : public std::streambuf {
 public:
  explicit StdioOutputBuffer(FILE* file) : file_(file) {}

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  // Tells, right after a failed call, whether the reader has gone away.
  bool ReaderWentAway();

  FILE* const file_;
  bool reader_gone_ = false;
};

}  // namespace segjoin

#endif  // SEGJOIN_CLI_STANDARD_OUTPUT_H_
