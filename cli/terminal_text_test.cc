#include "cli/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace segjoin {
namespace {

struct EscapeCase {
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
        EscapeCase{"已经处理到：2023-05-201846011.mp3",
                   "已经处理到：2023-05-201846011.mp3"},
        EscapeCase{"é ｐ 😀", "é ｐ 😀"},
        // Control characters: the named ones and the rest in hex.
        EscapeCase{"a\x1b[2Jb.mp3", "a\\x1b[2Jb.mp3"},
        EscapeCase{"\r\n\t", "\\r\\n\\t"},
        EscapeCase{std::string("x\0y", 3), "x\\x00y"},
        EscapeCase{"\x07\x7f", "\\x07\\x7f"},
        // C1 controls (U+009B is a one-byte CSI to some terminals).
        EscapeCase{"\xc2\x9b"
                   "2J",
                   "\\xc2\\x9b"
                   "2J"},
        // Bytes outside UTF-8: each escaped on its own, the rest kept.
        EscapeCase{"\xff\xfe", "\\xff\\xfe"},
        EscapeCase{"\x80合", "\\x80合"},                // stray continuation
        EscapeCase{"\xc0\xaf", "\\xc0\\xaf"},           // overlong "/"
        EscapeCase{"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},  // overlong "/"
        EscapeCase{"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
        EscapeCase{"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // > U+10FFFF
        EscapeCase{"\xe5\x90", "\\xe5\\x90"},  // cut off at the end
        EscapeCase{"\xe5\x90"
                   "a",
                   "\\xe5\\x90"
                   "a"}));

struct WidthCase {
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
    testing::Values(WidthCase{"", 0}, WidthCase{"p1.mp3", 6},
                    WidthCase{"合成音频", 8},
                    WidthCase{"已经处理到：", 12},  // full-width colon too
                    WidthCase{"１２　", 6},         // full-width digits, U+3000
                    WidthCase{"한글", 4}, WidthCase{"かな", 4},
                    WidthCase{"😀", 2},
                    WidthCase{"e\xcc\x81", 1},  // e + combining acute
                    WidthCase{"é", 1}, WidthCase{"\\x1b", 4}));

struct CutCase {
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
        CutCase{kLabel + "p1.mp3", kLabel.size(), 80, kLabel + "p1.mp3"},
        CutCase{kLabel + "p1.mp3", kLabel.size(), 18, kLabel + "p1.mp3"},
        // Too wide: label, "...", the end of the name.
        CutCase{kLabel + "2023-05-201846011234.mp3", kLabel.size(), 25,
                kLabel + "...011234.mp3"},
        // A wide character that would straddle the edge stays out.
        CutCase{kLabel + "录音录音12.mp3", kLabel.size(), 23,
                kLabel + "...音12.mp3"},
        CutCase{kLabel + "录音录音12.mp3", kLabel.size(), 22,
                kLabel + "...12.mp3"},
        // A combining mark is not left without its letter.
        CutCase{kLabel + "xxxxe\xcc\x81"
                         "1.mp3",
                kLabel.size(), 20, kLabel + "...1.mp3"},
        // No room for the label and a bit of the name: a plain cut.
        CutCase{kLabel + "p1.mp3", kLabel.size(), 15, kLabel + "p1."},
        CutCase{kLabel + "p1.mp3", kLabel.size(), 5, "已经"},
        CutCase{"写入失败：合成音频.mp3", 0, 10, "...频.mp3"}));

}  // namespace
}  // namespace segjoin
