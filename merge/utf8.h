// Strict UTF-8: the one decoder behind every place that reads text by
// character, so that all of them agree on what a character is.
#ifndef SEGJOIN_MERGE_UTF8_H_
#define SEGJOIN_MERGE_UTF8_H_

#include <cstddef>
#include <optional>
#include <string_view>

namespace segjoin {

struct Decoded {
  char32_t code_point;
  size_t size;  // bytes taken
};

// The character at the start of `text`, which must not be empty, or nothing
// when its first byte does not start a well-formed UTF-8 sequence (stray
// continuation bytes, overlong forms, surrogates, values past U+10FFFF,
// F5..FF, a cut-off sequence).
std::optional<Decoded> DecodeUtf8(std::string_view text);

}  // namespace segjoin

#endif  // SEGJOIN_MERGE_UTF8_H_
