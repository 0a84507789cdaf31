// Text made safe and short enough for a terminal.
#ifndef SEGJOIN_CLI_TERMINAL_TEXT_H_
#define SEGJOIN_CLI_TERMINAL_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace segjoin {

// `text` with every control character and every byte that is not part of
// valid UTF-8 written as an escape (\n, \r, \t, \xHH), so that a file name
// can never move the cursor, retitle the window or garble what follows.
// Valid UTF-8 such as Chinese passes unchanged.
std::string EscapeForTerminal(std::string_view text);

// The columns `text` takes on a terminal: East Asian wide characters take
// two, combining marks none. `text` is escaped text: valid UTF-8 without
// control characters.
int DisplayWidth(std::string_view text);

// `line` cut to take at most `columns` columns. Its first `label_size` bytes
// stay; of the rest, the end stays behind "...", since the end of a file name
// carries the number that shows the progress.
std::string CutToColumns(std::string_view line, size_t label_size, int columns);

}  // namespace segjoin

#endif  // SEGJOIN_CLI_TERMINAL_TEXT_H_
