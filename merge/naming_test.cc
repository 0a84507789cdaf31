/*
 * Checks the naming rules on concrete values: digits run into segment names, chunk and output
 * names, path joining, prefix splitting, rootedness per platform, case-insensitive stems, and a
 * recording's output name colliding with no other kind of name. Expectations that depend on the
 * platform are computed from kPathSeparator, so the same tests hold on POSIX and Windows.
 */
#include "merge/naming.h"

#include <gtest/gtest.h>

#include "merge/platform.h"

namespace segjoin {
namespace {

TEST(NamingTest, SegmentNameAppendsNumberWithoutSeparator) {
  // The number runs straight into the prefix's digits: "…01" with 1 gives "…011", and with 12
  // gives "…0112".
  EXPECT_EQ(SegmentFileName("2023-05-20184601", 1), "2023-05-201846011.mp3");
  EXPECT_EQ(SegmentFileName("2023-05-20184601", 12), "2023-05-2018460112.mp3");
  EXPECT_EQ(SegmentFileName("", 1), "1.mp3");
  // Negative, zero and both int32_t extremes show FormatDecimal's sign handling and lack of
  // padding.
  EXPECT_EQ(SegmentFileName("p", -3), "p-3.mp3");
  EXPECT_EQ(SegmentFileName("p", 0), "p0.mp3");
  EXPECT_EQ(SegmentFileName("p", INT32_MAX), "p2147483647.mp3");
  EXPECT_EQ(SegmentFileName("p", INT32_MIN), "p-2147483648.mp3");
}

TEST(NamingTest, ChunkAndOutputNamesCarryTheChineseStem) {
  EXPECT_EQ(ChunkFileName(1), "合成音频1.mp3");
  EXPECT_EQ(ChunkFileName(12), "合成音频12.mp3");
  EXPECT_EQ(kOutputFileName, "合成音频.mp3");
}

TEST(NamingTest, JoinPathUsesOneSeparator) {
  const std::string separator(1, kPathSeparator);
  // The expected path is built from kPathSeparator, so this holds on either platform.
  EXPECT_EQ(JoinPath("dir", "a.mp3"), "dir" + separator + "a.mp3");
  // A program in the root directory has an empty run directory.
  EXPECT_EQ(JoinPath("", "a.mp3"), separator + "a.mp3");
}

// `name` becomes each instance's test name through the lambda passed to INSTANTIATE_TEST_SUITE_P.
struct SplitCase {
  const char* name;
  const char* prefix;
  const char* folder;
  const char* name_prefix;
};

class SplitPrefixTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitPrefixTest, FolderAndNamePrefix) {
  // PrefixParts holds views into the string literals of the SplitCase, which live for the whole
  // run.
  const PrefixParts parts = SplitPrefix(GetParam().prefix);
  EXPECT_EQ(parts.folder, GetParam().folder);
  EXPECT_EQ(parts.name_prefix, GetParam().name_prefix);
}

// FolderAlone shows that a trailing separator leaves an empty name prefix; Empty shows that both
// parts come back empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitPrefixTest,
    testing::Values(SplitCase{"NoFolder", "2023-05-20184601", "",
                              "2023-05-20184601"},
                    SplitCase{"Empty", "", "", ""},
                    SplitCase{"Relative", "sub/dir/p", "sub/dir", "p"},
                    SplitCase{"Absolute", "/media/card/p", "/media/card", "p"},
                    // The root keeps its separator: it is the folder "/".
                    SplitCase{"InTheRoot", "/p", "/", "p"},
                    SplitCase{"FolderAlone", "sub/", "sub", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NamingTest, RootedPaths) {
  EXPECT_TRUE(IsRootedPath("/x"));
  EXPECT_FALSE(IsRootedPath("x/y"));
  EXPECT_FALSE(IsRootedPath(""));
  // Windows' drive letters and backslashes count there alone.
  EXPECT_EQ(IsRootedPath("C:\\x"), kPathSeparator == '\\');
  EXPECT_EQ(IsRootedPath("\\x"), kPathSeparator == '\\');
}

TEST(NamingTest, SegmentStemTakesTheEndingInAnyCase) {
  EXPECT_EQ(SegmentStem("p1.mp3"), "p1");
  EXPECT_EQ(SegmentStem("p1.MP3"), "p1");
  EXPECT_EQ(SegmentStem("p1.mP3"), "p1");
  // The ending alone leaves an empty stem, while "mp3" without its dot is shorter than ".mp3" and
  // has no stem.
  EXPECT_EQ(SegmentStem(".mp3"), "");
  EXPECT_EQ(SegmentStem("p1.mp4"), std::nullopt);
  EXPECT_EQ(SegmentStem("mp3"), std::nullopt);
  EXPECT_TRUE(EndsWithIgnoringCase("a.WAV", ".wav"));
  EXPECT_FALSE(EndsWithIgnoringCase("音频", ".wav"));
}

// A recording's own output is never a segment name, the fixed output or a
// chunk file, however empty or digit-ending its prefix.
TEST(NamingTest, RecordingOutputNameIsNoOtherFilesName) {
  EXPECT_EQ(RecordingOutputName("2024-03-01081502"),
            "2024-03-01081502_合成音频.mp3");
  // The prefixes cover empty, a single digit, kOutputStem itself and a plain letter, the cases
  // nearest to chunk or output names.
  for (const char* prefix : {"", "1", "合成音频", "p"}) {
    const std::string name = RecordingOutputName(prefix);
    EXPECT_NE(name, kOutputFileName) << prefix;
    // Dereferencing is sound here because every RecordingOutputName() ends in kOutputFileName and
    // therefore in ".mp3".
    EXPECT_FALSE(PrefixNamePartNamesChunks(*SegmentStem(name))) << prefix;
    const std::string_view stem = *SegmentStem(name);
    // Every such stem ends with kOutputStem whatever the prefix, so it is never empty and its last
    // byte is checked to be no digit, unlike a segment stem's.
    EXPECT_FALSE(stem.back() >= '0' && stem.back() <= '9') << prefix;
  }
}

}  // namespace
}  // namespace segjoin
