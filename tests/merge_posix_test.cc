// The merge job where POSIX alone gives the setting: a current folder under
// /proc, which takes no new file, a named pipe, and file names that are
// bytes rather than text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/form_state.h"
#include "jobs/merge.h"
#include "tests/merge_test.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing::ReadBytes;
using testing::ScopedCwd;
using testing::TempDir;
using testing::WriteBytes;

TEST(MergeJobTest, UnwritableOutputIsReportedNotCelebrated) {
  TempDir dir;
  WriteBytes(dir.File("A.txt"), "a");
  // No process may create files in /proc, root included.
  ScopedCwd cwd("/proc");
  HeadlessForm form;
  form.SetBoxText(Box::编辑框合并, dir.File("A.txt") + "\r\n");
  const JobResult result = MergeJob(form);
  EXPECT_EQ(result.failed_files, 1);
  EXPECT_EQ(form.status(), "无法写入 合并.txt（有1个文件出错）");
  for (const std::string& text : form.status_history()) {
    EXPECT_EQ(text.find(kDone), std::string::npos) << text;
  }
}

// A name in GBK, as old programs leave them: the path's bytes reach the
// system unchanged.
TEST(MergeJobTest, GbkFileNameIsMerged) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  WriteBytes("\xb0\x7c.txt", "x");
  WriteBytes("名单.txt", "\xb0\x7c");
  HeadlessForm form;
  form.SetBoxText(Box::编辑框合并, "名单.txt\r\n\xb0\x7c.txt\r\n");
  EXPECT_EQ(MergeJob(form).failed_files, 0);
  EXPECT_EQ(ReadBytes("合并.txt"), "\xb0\x7c\r\nx\r\n");
  EXPECT_EQ(form.status(), kDone);
}

TEST(MergeJobTest, PipeInputWithoutFinalBreakGetsOne) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  ASSERT_EQ(::mkfifo("pipe.txt", 0600), 0);
  WriteBytes("B.txt", "b");
  std::thread writer([] {
    const int fd = ::open("pipe.txt", O_WRONLY);
    const std::string big(5 << 20, 'p');  // more than one copy chunk
    (void)!::write(fd, big.data(), big.size());
    ::close(fd);
  });
  HeadlessForm form;
  form.SetBoxText(Box::编辑框合并, "pipe.txt\r\nB.txt\r\n");
  const JobResult result = MergeJob(form);
  writer.join();
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(ReadBytes("合并.txt"), std::string(5 << 20, 'p') + "\r\nb\r\n");
}

}  // namespace
}  // namespace quarnel
