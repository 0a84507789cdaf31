/*
 * Decodes one strictly well-formed UTF-8 character from the start of a non-empty view: the lead
 * byte fixes the length and the first payload bits, tighter bounds on the second byte reject
 * overlong forms, surrogates and values past U+10FFFF, and each continuation byte adds six bits.
 */
#include "merge/utf8.h"

namespace segjoin {

std::optional<Decoded> DecodeUtf8(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return Decoded{lead, 1};
  size_t size = 0;
  char32_t code_point = 0;
  // The allowed range of the second byte is what rules out overlong forms,
  // surrogates and values past U+10FFFF.
  unsigned char second_low = 0x80, second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return std::nullopt;
  }
  // A cut-off sequence is rejected before any continuation byte is read.
  if (text.size() < size) return std::nullopt;
  for (size_t i = 1; i < size; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    const unsigned char low = i == 1 ? second_low : 0x80;
    const unsigned char high = i == 1 ? second_high : 0xBF;
    if (next < low || next > high) return std::nullopt;
    // E3 80 80 gives 0x3, then 0xC0, then 0x3000.
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return Decoded{code_point, size};
}

}  // namespace segjoin
