#include "core/file_io.h"

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing::Exists;
using testing::ListDir;
using testing::ReadBytes;
using testing::ScopedCwd;
using testing::TempDir;

// The window's open-file dialog changes the current directory, also while a
// job is writing a relative output such as the merge's.
TEST(OutputFileTest, RelativeTargetSurvivesAChangeOfCurrentDirectory) {
  TempDir first;
  TempDir second;
  OutputFile out;
  {
    ScopedCwd cwd(first.path());
    ASSERT_TRUE(out.Open("合并.txt"));
  }
  ScopedCwd cwd(second.path());
  ASSERT_TRUE(out.Write("a\r\n"));
  ASSERT_TRUE(out.Commit());
  EXPECT_EQ(ReadBytes(first.File("合并.txt")), "a\r\n");
  EXPECT_EQ(ListDir(first.path()), std::vector<std::string>{"合并.txt"});
  EXPECT_TRUE(ListDir(second.path()).empty());
}

TEST(OutputFileTest, UnfinishedRelativeOutputIsRemovedFromAnotherDirectory) {
  TempDir first;
  TempDir second;
  OutputFile out;
  {
    ScopedCwd cwd(first.path());
    ASSERT_TRUE(out.Open("合并.txt"));
    ASSERT_TRUE(out.Write("partial"));
    ASSERT_EQ(ListDir(first.path()).size(), 1u);
  }
  ScopedCwd cwd(second.path());
  RemoveUnfinishedOutputs();
  EXPECT_TRUE(ListDir(first.path()).empty());
  EXPECT_FALSE(Exists(first.File("合并.txt")));
}

}  // namespace
}  // namespace quarnel
