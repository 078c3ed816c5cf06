// The shuffle job where POSIX alone gives the setting: an input under /proc,
// whose folder takes no new file; a named pipe, whose size nobody knows; a
// file cut short by another program while it is mapped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/form_state.h"
#include "core/memory_budget.h"
#include "core/platform/file_system.h"
#include "jobs/shuffle.h"
#include "tests/shuffle_test.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing::ListDir;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

TEST(ShuffleJobTest, StatusTextsUnreadableAndUnwritablePaths) {
  TempDir dir;
  WriteBytes(dir.File("A.txt"), "1\r\n2");
  WriteBytes(dir.File("B.txt"), "b");
  ASSERT_EQ(::mkdir(dir.File("folder.txt").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.File("B(打乱).txt").c_str(), 0755), 0);
  const std::string a = dir.File("A.txt");
  const std::string b = dir.File("B.txt");
  const std::string gone = dir.File("gone.txt");
  const std::string folder = dir.File("folder.txt");
  HeadlessForm form;
  form.SetBoxText(Box::编辑框打乱, gone + "\r\n" + a + "\r\n\r\n" + folder + "\r\n" + b +
                                       "\r\n/proc/version\r\n");
  EXPECT_EQ(ShuffleJobWithSeed(form, 3).failed_files, 5);
  EXPECT_EQ(form.status_history(),
            (std::vector<std::string>{
                "正在打乱 " + gone, "无法读取 " + gone,
                "正在打乱 " + a,
                "正在打乱 ", "无法读取 ",
                "正在打乱 " + folder, "无法读取 " + folder,
                "正在打乱 " + b, "无法写入 " + dir.File("B(打乱).txt"),
                "正在打乱 /proc/version", "无法写入 /proc/version(打乱).txt",
                "所有文件打乱完成（有5个文件出错）",
            }));
  EXPECT_EQ(SortedLines(ReadBytes(dir.File("A(打乱).txt"))), SortedLines("1\r\n2"));
  EXPECT_EQ(ListDir(dir.path()),
            (std::vector<std::string>{"A(打乱).txt", "A.txt", "B(打乱).txt", "B.txt",
                                      "folder.txt"}));
}

// A pipe is loaded up to the budget and the rest streamed into piles: the
// bytes are those of the same content in a file, shuffled in memory.
TEST(ShuffleJobTest, PipeBeyondTheBudget) {
  std::string content;
  for (int i = 0; i < 30000; ++i) content += std::to_string(i * 7919 % 100003) + "\r\n";
  content += "last without CR LF";
  TempDir dir;
  WriteBytes(dir.File("A.txt"), content);
  HeadlessForm form;
  form.SetBoxText(Box::编辑框打乱, dir.File("A.txt"));
  {
    ScopedMemoryBudget limit(uint64_t{1} << 40);
    ASSERT_TRUE(ShuffleJobWithSeed(form, 21).ok());
  }
  const std::string expected = ReadBytes(dir.File("A(打乱).txt"));
  ASSERT_EQ(::mkfifo(dir.File("P.txt").c_str(), 0600), 0);
  for (const uint64_t budget : {uint64_t{1} << 40, content.size() / 4, uint64_t{1000}}) {
    std::thread writer([&] {
      const int fd = ::open(dir.File("P.txt").c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      for (size_t at = 0; at < content.size();) {
        const ssize_t n = ::write(fd, content.data() + at, content.size() - at);
        ASSERT_GT(n, 0);
        at += static_cast<size_t>(n);
      }
      ::close(fd);
    });
    form.SetBoxText(Box::编辑框打乱, dir.File("P.txt"));
    {
      ScopedMemoryBudget limit(budget);
      EXPECT_TRUE(ShuffleJobWithSeed(form, 21).ok());
    }
    writer.join();
    EXPECT_EQ(ReadBytes(dir.File("P(打乱).txt")), expected) << budget;
  }
}

// Another program cuts the file short just after the job mapped it: the
// zeros that stand in for the lost bytes reach no output, whether the lines
// were put in order in memory or dealt into piles from the mapping.
TEST(ShuffleJobTest, AFileCutShortWhileMappedIsUnreadable) {
  class CutAfterMapping : public ReadableFile {
   public:
    CutAfterMapping(std::unique_ptr<ReadableFile> file, std::string path)
        : file_(std::move(file)), path_(std::move(path)) {}
    bool regular() const override { return file_->regular(); }
    uint64_t reported_size() const override { return file_->reported_size(); }
    int64_t Read(char* dst, uint64_t n) override { return file_->Read(dst, n); }
    std::unique_ptr<FileMapping> Map(uint64_t size) override {
      std::unique_ptr<FileMapping> map = file_->Map(size);
      EXPECT_NE(map, nullptr);
      EXPECT_EQ(::truncate(path_.c_str(), 10), 0);
      return map;
    }

   private:
    std::unique_ptr<ReadableFile> file_;
    std::string path_;
  };
  class Files : public testing::SystemFilesBut {
   public:
    std::unique_ptr<ReadableFile> OpenForReading(const std::string& path) override {
      std::unique_ptr<ReadableFile> file = SystemFiles().OpenForReading(path);
      if (file == nullptr) return file;
      return std::make_unique<CutAfterMapping>(std::move(file), path);
    }
  };
  std::string content;
  for (int i = 0; i < 100000; ++i) content += std::to_string(i) + "\r\n";
  // In memory; the file fits but its index does not: piles.
  for (const uint64_t budget : {uint64_t{1} << 40, content.size()}) {
    TempDir dir;
    const std::string path = dir.File("A.txt");
    WriteBytes(path, content);
    WriteBytes(dir.File("A(打乱).txt"), "old");
    HeadlessForm form;
    form.SetBoxText(Box::编辑框打乱, path);
    {
      Files files;
      ScopedFileSystem use(files);
      ScopedMemoryBudget limit(budget);
      EXPECT_EQ(ShuffleJobWithSeed(form, 5).failed_files, 1);
    }
    EXPECT_EQ(form.status_history(),
              (std::vector<std::string>{"正在打乱 " + path, "无法读取 " + path,
                                        "所有文件打乱完成（有1个文件出错）"}))
        << budget;
    EXPECT_EQ(ReadBytes(dir.File("A(打乱).txt")), "old");
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"A(打乱).txt", "A.txt"}));
  }
}

}  // namespace
}  // namespace quarnel
