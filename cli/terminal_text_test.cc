#include "cli/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace segjoin {
namespace {

struct EscapeCase {
  std::string name;
  std::string text;
  std::string shown;
};

class EscapeForTerminalTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeForTerminalTest, ShowsTextAsItShouldBeSeen) {
  EXPECT_EQ(EscapeForTerminal(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeForTerminalTest,
    testing::Values(
        // Valid UTF-8 passes unchanged, whatever its length.
        EscapeCase{"ValidUtf8", "已经处理到：2023-05-201846011.mp3",
                   "已经处理到：2023-05-201846011.mp3"},
        EscapeCase{"ValidUtf8OfEveryLength", "é ｐ 😀", "é ｐ 😀"},
        // Control characters: the named ones and the rest in hex.
        EscapeCase{"Escape", "a\x1b[2Jb.mp3", "a\\x1b[2Jb.mp3"},
        EscapeCase{"NamedControls", "\r\n\t", "\\r\\n\\t"},
        EscapeCase{"Nul", std::string("x\0y", 3), "x\\x00y"},
        EscapeCase{"BellAndDelete", "\x07\x7f", "\\x07\\x7f"},
        // C1 controls (U+009B is a one-byte CSI to some terminals).
        EscapeCase{"C1Control",
                   "\xc2\x9b"
                   "2J",
                   "\\xc2\\x9b"
                   "2J"},
        // Bytes outside UTF-8: each escaped on its own, the rest kept.
        EscapeCase{"InvalidBytes", "\xff\xfe", "\\xff\\xfe"},
        EscapeCase{"StrayContinuationByte", "\x80合", "\\x80合"},
        // Overlong forms of "/".
        EscapeCase{"OverlongTwoBytes", "\xc0\xaf", "\\xc0\\xaf"},
        EscapeCase{"OverlongThreeBytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        EscapeCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        EscapeCase{"AboveLargestCodePoint", "\xf4\x90\x80\x80",
                   "\\xf4\\x90\\x80\\x80"},
        EscapeCase{"CutOffAtTheEnd", "\xe5\x90", "\\xe5\\x90"},
        EscapeCase{"CutOffBeforeAscii",
                   "\xe5\x90"
                   "a",
                   "\\xe5\\x90"
                   "a"}),
    [](const auto& info) { return std::string(info.param.name); });

struct WidthCase {
  std::string name;
  std::string text;
  int columns;
};

class DisplayWidthTest : public testing::TestWithParam<WidthCase> {};

TEST_P(DisplayWidthTest, CountsTerminalColumns) {
  EXPECT_EQ(DisplayWidth(GetParam().text), GetParam().columns)
      << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayWidthTest,
    testing::Values(WidthCase{"Empty", "", 0}, WidthCase{"Ascii", "p1.mp3", 6},
                    WidthCase{"Han", "合成音频", 8},
                    WidthCase{"FullWidthColon", "已经处理到：", 12},
                    WidthCase{"FullWidthDigitsAndSpace", "１２　", 6},
                    WidthCase{"Hangul", "한글", 4},
                    WidthCase{"Kana", "かな", 4}, WidthCase{"Emoji", "😀", 2},
                    WidthCase{"CombiningMark", "e\xcc\x81", 1},
                    WidthCase{"PrecomposedLetter", "é", 1},
                    WidthCase{"EscapedByte", "\\x1b", 4}),
    [](const auto& info) { return std::string(info.param.name); });

struct CutCase {
  std::string name;
  std::string line;
  size_t label_size;
  int columns;
  std::string cut;
};

class CutToColumnsTest : public testing::TestWithParam<CutCase> {};

TEST_P(CutToColumnsTest, KeepsLabelAndTheEndOfTheName) {
  const CutCase& c = GetParam();
  const std::string cut = CutToColumns(c.line, c.label_size, c.columns);
  EXPECT_EQ(cut, c.cut);
  EXPECT_LE(DisplayWidth(cut), c.columns);
}

const std::string kLabel = "已经处理到：";  // 12 columns

INSTANTIATE_TEST_SUITE_P(
    Cases, CutToColumnsTest,
    testing::Values(
        // Fits: unchanged, also exactly.
        CutCase{"Fits", kLabel + "p1.mp3", kLabel.size(), 80,
                kLabel + "p1.mp3"},
        CutCase{"FitsExactly", kLabel + "p1.mp3", kLabel.size(), 18,
                kLabel + "p1.mp3"},
        // Too wide: label, "...", the end of the name.
        CutCase{"TooWide", kLabel + "2023-05-201846011234.mp3", kLabel.size(),
                25, kLabel + "...011234.mp3"},
        // A wide character that would straddle the edge stays out.
        CutCase{"WideCharacterFitsAtTheEdge", kLabel + "录音录音12.mp3",
                kLabel.size(), 23, kLabel + "...音12.mp3"},
        CutCase{"WideCharacterAtTheEdgeStaysOut", kLabel + "录音录音12.mp3",
                kLabel.size(), 22, kLabel + "...12.mp3"},
        // A combining mark is not left without its letter.
        CutCase{"CombiningMarkStaysWithItsLetter",
                kLabel + "xxxxe\xcc\x81"
                         "1.mp3",
                kLabel.size(), 20, kLabel + "...1.mp3"},
        // No room for the label and a bit of the name: a plain cut.
        CutCase{"NoRoomForTheName", kLabel + "p1.mp3", kLabel.size(), 15,
                kLabel + "p1."},
        CutCase{"NoRoomForTheLabel", kLabel + "p1.mp3", kLabel.size(), 5,
                "已经"},
        CutCase{"NoLabel", "写入失败：合成音频.mp3", 0, 10, "...频.mp3"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace segjoin
