/*
 * Checks the staging-name protocol in a temporary folder. TakeStagingName is fed tries that answer
 * taken, done or failed, to show how many names it tries, which path it returns and whose reason
 * reaches the caller. CreateMarkedStaging is run on a fresh name, on a name another file already
 * holds, and in a folder that does not exist.
 */
#include "merge/staging_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "merge/naming.h"
#include "merge/testing/test_support.h"

namespace segjoin {
namespace {

TEST(TakeStagingNameTest, GivesUpWithAReasonOnceEveryNameIsTaken) {
  ScopedTempDir dir;
  LiveStagingName live_name;
  std::set<std::string> tried;
  std::string reason;

  const auto path = TakeStagingName(
      dir.path(), live_name,
      [&tried](const std::string& path) {
        tried.insert(path);
        return os::NameResult::kNameTaken;
      },
      &reason);

  EXPECT_FALSE(path.has_value());
  // Every try answers taken, so the count of distinct paths shows that the whole quota was tried
  // and that no name came twice.
  EXPECT_EQ(tried.size(), static_cast<size_t>(kStagingNameTries));
  EXPECT_EQ(reason, "100 staging names in a row were taken in the folder");
}

TEST(TakeStagingNameTest, TakesTheFirstFreeName) {
  ScopedTempDir dir;
  LiveStagingName live_name;
  int tries = 0;
  std::string reason = "untouched";

  const auto path = TakeStagingName(
      dir.path(), live_name,
      [&tries](const std::string&) {
        // Calls 1 and 2 answer taken and call 3 answers done, so the third fresh name is the one
        // returned.
        return ++tries < 3 ? os::NameResult::kNameTaken : os::NameResult::kDone;
      },
      &reason);

  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(tries, 3);
  // The path is the folder, one separator, then the name; the part after them must read as a
  // staging name.
  EXPECT_TRUE(IsStagingFileName(path->substr(dir.path().size() + 1)));
  // A success leaves the caller's reason as it was.
  EXPECT_EQ(reason, "untouched");
}

// A failure is the try's own to explain; no further name is tried.
TEST(TakeStagingNameTest, StopsAtTheFirstFailure) {
  ScopedTempDir dir;
  LiveStagingName live_name;
  int tries = 0;
  std::string reason;

  const auto path = TakeStagingName(
      dir.path(), live_name,
      [&tries, &reason](const std::string&) {
        ++tries;
        reason = "No space left on device";
        return os::NameResult::kFailed;
      },
      &reason);

  EXPECT_FALSE(path.has_value());
  EXPECT_EQ(tries, 1);
  // The try wrote this reason itself; TakeStagingName passed it through unchanged.
  EXPECT_EQ(reason, "No space left on device");
}

TEST(CreateMarkedStagingTest, CreatesTheFileUnderItsStagingNameAlone) {
  ScopedTempDir dir;
  const std::string path = NextStagingPath(dir.path());
  os::File file;
  std::string reason;

  ASSERT_EQ(CreateMarkedStaging(path, file, &reason), os::NameResult::kDone);

  EXPECT_TRUE(file.valid());
  // The folder holds just the one entry, so no second name is left beside the staging name.
  EXPECT_EQ(dir.List(),
            std::vector<std::string>{path.substr(dir.path().size() + 1)});
}

TEST(CreateMarkedStagingTest, NameOfAnExistingFileIsTaken) {
  ScopedTempDir dir;
  const std::string path = NextStagingPath(dir.path());
  WriteFileOrDie(path, "another job's");
  os::File file;

  // A null reason is accepted when the caller does not want one.
  EXPECT_EQ(CreateMarkedStaging(path, file, nullptr),
            os::NameResult::kNameTaken);

  EXPECT_FALSE(file.valid());
  // The taken name's file keeps its content; the call did not open it for writing.
  EXPECT_EQ(ReadFileOrEmpty(path), "another job's");
}

TEST(CreateMarkedStagingTest, FailureInAMissingFolderHasTheSystemsReason) {
  ScopedTempDir dir;
  os::File file;
  std::string reason;

  EXPECT_EQ(
      CreateMarkedStaging(NextStagingPath(dir.Path("missing")), file, &reason),
      os::NameResult::kFailed);

  EXPECT_NE(reason, "");
}

}  // namespace
}  // namespace segjoin
