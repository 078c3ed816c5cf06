/*
 * Tests OutputFile, WriteFileAtomically and RemoveUnfinishedOutputs under the OutputFileTest
 * fixture, once with named and once with unnamed temporaries. A relative target stays tied to the
 * directory that was current at Open. An output destroyed without Commit leaves the old file and
 * no temporary. After RemoveUnfinishedOutputs, outputs opened before it fail to commit, and no
 * later output leaves a file.
 */
#include "core/file_io.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/file_io_test.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing::Exists;
using testing::ListDir;
using testing::ReadBytes;
using testing::ScopedCwd;
using testing::TempDir;
using testing::WriteBytes;

// Each test here runs twice: the name function shows the parameter as Named or Unnamed, and the
// fixture passes it to UseNamedTemporaryFilesForTesting.
INSTANTIATE_TEST_SUITE_P(Temporaries, OutputFileTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Named" : "Unnamed"; });

// The window's open-file dialog changes the current directory, also while a
// job is writing a relative output such as the merge's.
TEST_P(OutputFileTest, RelativeTargetSurvivesAChangeOfCurrentDirectory) {
  TempDir first;
  TempDir second;
  OutputFile out;
  {
    ScopedCwd cwd(first.path());
    // Open resolves the relative name while first is current; the scope ends before Write, so
    // Write and Commit run with second current.
    ASSERT_TRUE(out.Open("合并.txt"));
  }
  ScopedCwd cwd(second.path());
  ASSERT_TRUE(out.Write("a\r\n"));
  ASSERT_TRUE(out.Commit());
  EXPECT_EQ(ReadBytes(first.File("合并.txt")), "a\r\n");
  EXPECT_EQ(ListDir(first.path()), std::vector<std::string>{"合并.txt"});
  // second stays empty, so neither the temporary nor the result followed the change of directory.
  EXPECT_TRUE(ListDir(second.path()).empty());
}

TEST_P(OutputFileTest, UnfinishedRelativeOutputIsRemovedFromAnotherDirectory) {
  TempDir first;
  TempDir second;
  OutputFile out;
  {
    ScopedCwd cwd(first.path());
    ASSERT_TRUE(out.Open("合并.txt"));
    ASSERT_TRUE(out.Write("partial"));
    // WhileWriting(0) is 1 when outputs show while written, as a named temporary does, and 0
    // otherwise.
    ASSERT_EQ(ListDir(first.path()).size(), WhileWriting(0));
  }
  ScopedCwd cwd(second.path());
  RemoveUnfinishedOutputs();
  EXPECT_TRUE(ListDir(first.path()).empty());
  // An output opened before RemoveUnfinishedOutputs can no longer be committed, and its target
  // never appears.
  EXPECT_FALSE(out.Commit());
  EXPECT_FALSE(Exists(first.File("合并.txt")));
}

TEST_P(OutputFileTest, AbandonedOutputLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  const std::string target = dir.File("out.txt");
  WriteBytes(target, "old");
  {
    OutputFile out;
    ASSERT_TRUE(out.Open(target));
    ASSERT_TRUE(out.Write("half of the new"));
    EXPECT_EQ(ReadBytes(target), "old") << "nothing shows before the commit";
    // WhileWriting(1) counts the old out.txt plus the temporary, if one is visible.
    EXPECT_EQ(ListDir(dir.path()).size(), WhileWriting(1));
  }  // destroyed without Commit
  EXPECT_EQ(ReadBytes(target), "old");
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"out.txt"});
}

// The end of the program removes what is under way and lets nothing new
// appear after it, whichever job thread is still running.
TEST_P(OutputFileTest, NothingAppearsAfterTheEnd) {
  TempDir dir;
  OutputFile before;
  ASSERT_TRUE(before.Open(dir.File("a.txt")));
  ASSERT_TRUE(before.Write("partial"));
  // After this call nothing may appear in the folder; the fixture's destructor calls
  // ResumeOutputsForTesting, so later tests are not affected.
  RemoveUnfinishedOutputs();
  EXPECT_TRUE(ListDir(dir.path()).empty());
  EXPECT_FALSE(before.Commit());

  OutputFile after;
  // Open may refuse or succeed; the test accepts both, and asks only that Commit then fail.
  if (after.Open(dir.File("b.txt"))) {
    after.Write("late");
    EXPECT_FALSE(after.Commit());
  }
  EXPECT_FALSE(WriteFileAtomically(dir.File("c.txt"), "late"));
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

}  // namespace
}  // namespace quarnel
