// Output files where POSIX alone gives the setting: signals, symbolic links,
// owners and modes of folders.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/file_io.h"
#include "tests/file_io_test.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing::ListDir;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

INSTANTIATE_TEST_SUITE_P(Temporaries, OutputFileTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Named" : "Unnamed"; });

// Ended by SIGINT, SIGTERM or SIGHUP, a program that asked for it removes
// its temporary files first and then ends as the signal says.
TEST_P(OutputFileTest, SignalsRemoveTemporaryFilesBeforeTheEnd) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      RemoveOutputsOnSignals();
      OutputFile out;
      if (!out.Open(dir.File("out.txt")) || !out.Write("partial")) ::_exit(10);
      if (ListDir(dir.path()).size() != WhileWriting(0)) ::_exit(11);
      ::kill(::getpid(), sig);
      for (;;) ::pause();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_TRUE(ListDir(dir.path()).empty());
  }
}

TEST_P(OutputFileTest, WritesThroughASymlink) {
  TempDir dir;
  WriteBytes(dir.File("real.txt"), "old");
  ASSERT_EQ(::symlink("real.txt", dir.File("link.txt").c_str()), 0);
  ASSERT_TRUE(WriteFileAtomically(dir.File("link.txt"), "new"));
  EXPECT_EQ(ReadBytes(dir.File("real.txt")), "new");
  struct stat st;
  ASSERT_EQ(::lstat(dir.File("link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// In a sticky folder that anybody may write to, a link at the output name is
// followed only when it belongs to the user or to the folder's owner, as the
// kernel's own rule for such folders has it; elsewhere any link is.
TEST_P(OutputFileTest, LinksInStickyFoldersFollowTheKernelsRule) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to other users needs root";
  const uid_t me = ::geteuid();
  const uid_t folder_owner = 4242;
  const uid_t stranger = 4343;
  struct Case {
    const char* name;
    mode_t folder_mode;
    uid_t link_owner;
    bool followed;
  };
  const Case cases[] = {
      {"sticky, world-writable, a stranger's link", 01777, stranger, false},
      {"sticky, world-writable, the user's link", 01777, me, true},
      {"sticky, world-writable, the folder owner's link", 01777, folder_owner, true},
      {"world-writable, not sticky", 0777, stranger, true},
      {"sticky, not world-writable", 01775, stranger, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir elsewhere;
    TempDir shared;
    const std::string victim = elsewhere.File("v.txt");
    WriteBytes(victim, "precious");
    ASSERT_EQ(::chown(shared.path().c_str(), folder_owner, folder_owner), 0);
    ASSERT_EQ(::chmod(shared.path().c_str(), c.folder_mode), 0);
    const std::string link = shared.File("g1(筛选).txt");
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner), 0);

    EXPECT_EQ(WriteFileAtomically(link, "new"), c.followed);
    EXPECT_EQ(ReadBytes(victim), c.followed ? "new" : "precious");
    EXPECT_EQ(ListDir(shared.path()), std::vector<std::string>{"g1(筛选).txt"});
    EXPECT_EQ(ListDir(elsewhere.path()), std::vector<std::string>{"v.txt"});
  }
}

}  // namespace
}  // namespace quarnel
