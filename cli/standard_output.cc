/*
 * Implements a stream buffer over a stdio file that passes each put straight to fwrite and each
 * sync to fflush. Once a failed call is traced to a reader that has gone away, the buffer drops
 * all later output and reports it as written.
 */
#include "cli/standard_output.h"

#include <cerrno>

#include "cli/console.h"

namespace segjoin {

std::streamsize StdioOutputBuffer::xsputn(const char* data,
                                          std::streamsize size) {
  if (reader_gone_) return size;
  // Cleared so that an error code seen after the call comes from this call alone.
  errno = 0;
  const auto written = static_cast<std::streamsize>(
      std::fwrite(data, 1, static_cast<size_t>(size), file_));
  // Returning the full size when the reader is gone keeps the ostream good; a short count makes
  // the stream fail.
  if (written == size || ReaderWentAway()) return size;
  return written;
}

StdioOutputBuffer::int_type StdioOutputBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof()))
    return traits_type::not_eof(c);
  const char character = traits_type::to_char_type(c);
  return xsputn(&character, 1) == 1 ? c : traits_type::eof();
}

int StdioOutputBuffer::sync() {
  if (reader_gone_) return 0;
  errno = 0;
  if (std::fflush(file_) == 0 || ReaderWentAway()) return 0;
  return -1;
}

bool StdioOutputBuffer::ReaderWentAway() {
  reader_gone_ = OutputReaderIsGone();
  return reader_gone_;
}

}  // namespace segjoin
