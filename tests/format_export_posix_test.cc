// The export job where POSIX alone gives the setting: a named pipe read once,
// an input under /proc, whose folder takes no new file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/form_state.h"
#include "jobs/format_export.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing::ListDir;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// A FIFO's bytes can be read only once, so a correct output shows that the job builds it from a
// single pass over the input.
TEST(FormatExportJobTest, PipeIsReadOnce) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.File("pipe.txt").c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until a reader opens it. The writer therefore runs on its
  // own thread while the job reads on this one.
  std::thread writer([&] {
    const int fd = ::open(dir.File("pipe.txt").c_str(), O_WRONLY);
    // The first two bytes are not valid UTF-8, so the content is taken as GBK. The '|' inside that
    // character does not cut, and the expected output keeps both bytes together.
    const std::string bytes = "\xb0\x7c|x\r\na|b";
    (void)!::write(fd, bytes.data(), bytes.size());
    ::close(fd);
  });
  HeadlessForm form;
  form.SetBoxText(Box::编辑框被替换文件, dir.File("pipe.txt") + "\r\n");
  form.SetBoxText(Box::编辑框参数导出顺序, "2,1");
  const JobResult result = FormatExportJob(form);
  // The thread is joined before the checks, because destroying a joinable std::thread calls
  // std::terminate.
  writer.join();
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(ReadBytes(dir.File("pipe(替换后).txt")), "x|\xb0\x7c\r\nb|a\r\n");
}

TEST(FormatExportJobTest, StatusTextsUnreadableAndUnwritablePaths) {
  TempDir dir;
  WriteBytes(dir.File("A.txt"), "a|b");
  WriteBytes(dir.File("B.txt"), "c|d");
  ASSERT_EQ(::mkdir(dir.File("folder.txt").c_str(), 0755), 0);
  // A directory already sitting at B's output name makes the write fail. The listing below shows
  // it is left in place.
  ASSERT_EQ(::mkdir(dir.File("B(替换后).txt").c_str(), 0755), 0);
  const std::string a = dir.File("A.txt");
  const std::string b = dir.File("B.txt");
  const std::string gone = dir.File("gone.txt");
  const std::string folder = dir.File("folder.txt");
  HeadlessForm form;
  // The blank entry between A and the folder still gets a status line with an empty path. The five
  // failures are gone, blank, folder, B and /proc/version.
  form.SetBoxText(Box::编辑框被替换文件, gone + "\r\n" + a + "\r\n\r\n" + folder +
                                             "\r\n" + b + "\r\n/proc/version\r\n");
  form.SetBoxText(Box::编辑框参数导出顺序, "2");
  EXPECT_EQ(FormatExportJob(form).failed_files, 5);
  EXPECT_EQ(form.status_history(),
            (std::vector<std::string>{
                "正在替换 " + gone, "无法读取 " + gone,
                "正在替换 " + a,
                "正在替换 ", "无法读取 ",
                "正在替换 " + folder, "无法读取 " + folder,
                "正在替换 " + b, "无法写入 " + dir.File("B(替换后).txt"),
                "正在替换 /proc/version", "无法写入 /proc/version(替换后).txt",
                "全部替换完成（有5个文件出错）",
            }));
  EXPECT_EQ(ReadBytes(dir.File("A(替换后).txt")), "b\r\n");
  // Only A gains an output, and the failed writes leave no partial or temporary file behind.
  EXPECT_EQ(ListDir(dir.path()),
            (std::vector<std::string>{"A(替换后).txt", "A.txt", "B(替换后).txt", "B.txt",
                                      "folder.txt"}));
}

}  // namespace
}  // namespace quarnel
