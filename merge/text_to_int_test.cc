#include "merge/text_to_int.h"

#include <gtest/gtest.h>

#include <string>

namespace segjoin {
namespace {

struct Case {
  const char* name;
  const char* text;
  int32_t expected;
};

class TextToIntTest : public testing::TestWithParam<Case> {};

TEST_P(TextToIntTest, Converts) {
  EXPECT_EQ(TextToInt(GetParam().text), GetParam().expected)
      << "text: \"" << GetParam().text << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextToIntTest,
    testing::Values(Case{"Empty", "", 0}, Case{"Letters", "abc", 0},
                    Case{"LeadingSpaces", "  12abc", 12}, Case{"Plus", "+5", 5},
                    Case{"Minus", "-3", -3}, Case{"SignThenSpace", "- 5", 0},
                    Case{"LeadingControlWhitespace", "\t\n\v\f\r7", 7},
                    Case{"StopsAtSpace", "1 2", 1}, Case{"TwoSigns", "+-1", 0},
                    Case{"LeadingZeros", "0012", 12},
                    // Full-width digits, signs and the ideographic space that
                    // Chinese input methods type.
                    Case{"FullWidthDigits", "１２", 12},
                    Case{"IdeographicSpace",
                         "\xE3\x80\x80"
                         "7",
                         7},
                    Case{"FullWidthMinus", "－４", -4},
                    Case{"FullWidthPlus", "＋８", 8},
                    Case{"MixedWidthDigits", "1２3", 123},
                    // Any other non-ASCII character ends the number or keeps it
                    // from starting.
                    Case{"StopsAtHanCharacter", "12号", 12},
                    Case{"HanCharacterFirst", "第3", 0},
                    Case{"NoBreakSpace",
                         "\xC2\xA0"
                         "5",
                         0},
                    // Malformed UTF-8 is just another non-digit.
                    Case{"StopsAtInvalidByte",
                         "4\xFF"
                         "5",
                         4},
                    Case{"TruncatedSequence", "\xEF\xBC", 0},
                    // Overlong forms of "９" and of "9", a lead byte that
                    // starts nothing, a stray continuation byte and an
                    // encoded surrogate are no characters either.
                    Case{"OverlongFullWidthNine", "\xF0\x8F\xBC\x99", 0},
                    Case{"DigitThenOverlongFullWidthNine", "1\xF0\x8F\xBC\x99",
                         1},
                    Case{"OverlongNineTwoBytes", "\xC0\xB9", 0},
                    Case{"OverlongNineThreeBytes", "\xE0\x80\xB9", 0},
                    Case{"LeadByteAboveRange",
                         "\xF5\x80\x80\x80"
                         "5",
                         0},
                    Case{"StrayContinuationByte",
                         "\x80"
                         "5",
                         0},
                    Case{"EncodedSurrogate",
                         "\xED\xA0\x80"
                         "5",
                         0},
                    // The largest code point is still a character: it ends
                    // the number like any other.
                    Case{"LargestCodePoint",
                         "7\xF4\x8F\xBF\xBF"
                         "8",
                         7},
                    // Digits wrap modulo 2^32 and are read as a signed number.
                    Case{"Int32Max", "2147483647", 2147483647},
                    Case{"WrapsToInt32Min", "2147483648", INT32_MIN},
                    Case{"Int32Min", "-2147483648", INT32_MIN},
                    Case{"WrapsToMinusOne", "4294967295", -1},
                    Case{"WrapsToZero", "4294967296", 0},
                    Case{"WrapsToOne", "4294967297", 1},
                    Case{"ElevenDigits", "99999999999", 1215752191}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace segjoin
