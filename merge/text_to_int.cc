#include "merge/text_to_int.h"

#include <optional>
#include <string>

#include "merge/utf8.h"

namespace segjoin {
namespace {

// Stands for any character that can neither start nor continue a number.
constexpr char kOtherCharacter = '\x7F';

// Maps the text to ASCII: full-width forms to their ASCII twins, the
// ideographic space to a space, every other non-ASCII character to one
// placeholder.
std::string FoldToAscii(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      folded += text[pos++];
      continue;
    }
    // A malformed sequence is no character; it counts as one byte.
    const std::optional<Decoded> decoded = DecodeUtf8(text.substr(pos));
    const char32_t code_point = decoded ? decoded->code_point : 0xFFFD;
    pos += decoded ? decoded->size : 1;
    if (code_point >= 0xFF01 && code_point <= 0xFF5E) {
      folded += static_cast<char>(code_point - 0xFF01 + 0x21);
    } else if (code_point == 0x3000) {
      folded += ' ';
    } else {
      folded += kOtherCharacter;
    }
  }
  return folded;
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Where the digits of the number in `text` (folded) begin, after white
// space and a sign; `negative` tells the sign.
size_t NumberStart(const std::string& text, bool& negative) {
  size_t pos = 0;
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  return pos;
}

}  // namespace

bool HasLeadingNumber(std::string_view utf8_text) {
  const std::string text = FoldToAscii(utf8_text);
  bool negative;
  const size_t pos = NumberStart(text, negative);
  return pos < text.size() && text[pos] >= '0' && text[pos] <= '9';
}

int32_t TextToInt(std::string_view utf8_text) {
  const std::string text = FoldToAscii(utf8_text);
  bool negative;
  size_t pos = NumberStart(text, negative);
  // Unsigned arithmetic gives the modulo-2^32 wrap without undefined
  // behaviour.
  uint32_t value = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    value = value * 10u + static_cast<uint32_t>(text[pos] - '0');
  }
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

}  // namespace segjoin
