#include "cli/terminal_text.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "merge/utf8.h"

namespace segjoin {
namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Marks drawn onto the character before them, and invisible formatting.
constexpr CodePointRange kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x064B, 0x065F},
    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x202A, 0x202E},
    {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x302A, 0x302D}, {0x3099, 0x309A},
    {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// East Asian wide and full-width characters, which terminals draw in two
// columns: Hangul, CJK punctuation and ideographs, kana, full-width forms,
// and the emoji blocks.
constexpr CodePointRange kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
    {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF},
    {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

template <size_t N>
bool InRanges(const CodePointRange (&ranges)[N], char32_t code_point) {
  // The tables are sorted, so the first range that ends at or after the code
  // point is the only one that can hold it.
  const auto it =
      std::lower_bound(std::begin(ranges), std::end(ranges), code_point,
                       [](const CodePointRange& range, char32_t value) {
                         return range.last < value;
                       });
  return it != std::end(ranges) && it->first <= code_point;
}

int ColumnsOf(char32_t code_point) {
  if (InRanges(kZeroWidth, code_point)) return 0;
  return InRanges(kWide, code_point) ? 2 : 1;
}

bool IsControl(char32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

void AppendEscaped(std::string& out, unsigned char byte) {
  switch (byte) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
  }
  constexpr char kHexDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xF];
}

struct Character {
  size_t start;
  int columns;
};

std::vector<Character> CharactersOf(std::string_view text) {
  std::vector<Character> characters;
  for (size_t pos = 0; pos < text.size();) {
    const std::optional<Decoded> decoded = DecodeUtf8(text.substr(pos));
    // Escaped text has no bad bytes; should one slip in, it counts as one
    // column, as its escape would.
    characters.push_back({pos, decoded ? ColumnsOf(decoded->code_point) : 1});
    pos += decoded ? decoded->size : 1;
  }
  return characters;
}

std::string_view HeadWithin(std::string_view text, int columns) {
  int used = 0;
  for (const Character& character : CharactersOf(text)) {
    used += character.columns;
    if (used > columns) return text.substr(0, character.start);
  }
  return text;
}

std::string_view TailWithin(std::string_view text, int columns) {
  const std::vector<Character> characters = CharactersOf(text);
  size_t first = characters.size();
  int used = 0;
  while (first > 0 && used + characters[first - 1].columns <= columns) {
    --first;
    used += characters[first].columns;
  }
  // A mark whose base character was cut off has nothing to sit on.
  while (first < characters.size() && characters[first].columns == 0) ++first;
  return first < characters.size() ? text.substr(characters[first].start)
                                   : std::string_view();
}

}  // namespace

std::string EscapeForTerminal(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const std::optional<Decoded> decoded = DecodeUtf8(text.substr(pos));
    const size_t size = decoded ? decoded->size : 1;
    if (decoded && !IsControl(decoded->code_point)) {
      escaped.append(text.substr(pos, size));
    } else {
      // A control character shows as its bytes (C1 controls are two), a
      // byte outside UTF-8 as itself.
      for (size_t i = pos; i < pos + size; ++i)
        AppendEscaped(escaped, static_cast<unsigned char>(text[i]));
    }
    pos += size;
  }
  return escaped;
}

int DisplayWidth(std::string_view text) {
  int columns = 0;
  for (const Character& character : CharactersOf(text))
    columns += character.columns;
  return columns;
}

std::string CutToColumns(std::string_view line, size_t label_size,
                         int columns) {
  if (DisplayWidth(line) <= columns) return std::string(line);
  constexpr std::string_view kEllipsis = "...";
  const std::string_view label = line.substr(0, label_size);
  const int room_for_rest =
      columns - DisplayWidth(label) - static_cast<int>(kEllipsis.size());
  // Too narrow for the label and a bit of the name: plain cut.
  if (room_for_rest < 1) return std::string(HeadWithin(line, columns));
  std::string cut(label);
  cut += kEllipsis;
  cut += TailWithin(line.substr(label.size()), room_for_rest);
  return cut;
}

}  // namespace segjoin
