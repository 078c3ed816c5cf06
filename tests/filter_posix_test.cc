// The filter and remove-sent jobs where POSIX alone gives the setting: an
// input under /proc, whose folder takes no new file; named pipes, which can
// be read only once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/form_state.h"
#include "core/memory_budget.h"
#include "tests/filter_test.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using namespace std::string_literals;
using testing::ListDir;
using testing::ReadBytes;
using testing::ScopedCwd;
using testing::TempDir;
using testing::WriteBytes;

INSTANTIATE_TEST_SUITE_P(Jobs, BothJobsTest, ::testing::Values(&kFilter, &kRemoveSent),
                         JobName);

TEST_P(BothJobsTest, UnwritableOutputsAreReportedAndTheRunGoesOn) {
  const JobUnderTest& job = *GetParam();
  TempDir dir;
  ScopedCwd cwd(dir.path());
  WriteBytes("L.txt", "1");
  WriteBytes("B.txt", "1\r\n2");
  WriteBytes("C.txt", "1\r\n2");
  // A folder where C's output would go, and an input in /proc, where no
  // file may be created.
  const std::string c_out = "C"s + job.suffix;
  ASSERT_EQ(::mkdir(c_out.c_str(), 0755), 0);
  HeadlessForm form;
  form.SetBoxText(job.list_box, "L.txt");
  form.SetBoxText(job.files_box, Join({"/proc/version", "C.txt", "B.txt"}));
  EXPECT_EQ(job.run(form, {}).failed_files, 2);
  EXPECT_EQ(ReadBytes("B"s + job.suffix), job.keeps_listed ? "1\r\n" : "2\r\n");
  EXPECT_EQ(ListDir(dir.path()),
            (std::vector<std::string>{"B"s + job.suffix, "B.txt", c_out, "C.txt", "L.txt"}));
  std::vector<std::string> failures;
  for (const std::string& text : form.status_history()) {
    if (text.rfind("无法", 0) == 0) failures.push_back(text);
  }
  EXPECT_EQ(failures, (std::vector<std::string>{"无法写入 /proc/version"s + job.suffix,
                                                "无法写入 " + c_out}));
  EXPECT_EQ(form.status(), std::string(job.final_text) + "（有2个文件出错）");
}

// Writes bytes into a named pipe from another thread while the job reads it.
class PipeWriter {
 public:
  PipeWriter(const std::string& path, std::string bytes)
      : thread_([path, bytes = std::move(bytes)] {
          const int fd = ::open(path.c_str(), O_WRONLY);
          if (fd < 0) return;
          for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
          }
          ::close(fd);
        }) {}
  ~PipeWriter() { thread_.join(); }

 private:
  std::thread thread_;
};

// A pipe cannot be read twice: on disk, the input is copied as it is read;
// a list stays in memory whatever the budget.
TEST_P(BothJobsTest, PipesAreSievedOnDiskAsInMemory) {
  const JobUnderTest& job = *GetParam();
  std::string list, input;
  for (int i = 0; i < 300; ++i) list += std::to_string(i * 3) + "\r\n";
  for (int i = 0; i < 2000; ++i) input += std::to_string(i % 1000) + "\r\n";
  input += "no end";
  std::string expected;
  {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    WriteBytes("L.txt", list);
    WriteBytes("B.txt", input);
    HeadlessForm form;
    form.SetBoxText(job.list_box, "L.txt");
    form.SetBoxText(job.files_box, Join({"B.txt"}));
    ASSERT_TRUE(job.run(form, {}).ok());
    expected = ReadBytes("B"s + job.suffix);
  }
  struct Row {
    bool list_in_pipe;
    bool list_on_disk;
  };
  for (const Row row : {Row{false, true}, Row{true, false}}) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    ASSERT_EQ(::mkfifo("B.txt", 0600), 0);
    if (row.list_in_pipe) {
      ASSERT_EQ(::mkfifo("L.txt", 0600), 0);
    } else {
      WriteBytes("L.txt", list);
    }
    HeadlessForm form;
    form.SetBoxText(job.list_box, "L.txt");
    form.SetBoxText(job.files_box, Join({"B.txt"}));
    ScopedMemoryBudget budget(256);
    SieveStats stats;
    SieveOptions options;
    options.stats = &stats;
    {
      std::optional<PipeWriter> list_writer;
      if (row.list_in_pipe) list_writer.emplace("L.txt", list);
      PipeWriter input_writer("B.txt", input);
      EXPECT_TRUE(job.run(form, options).ok());
    }
    EXPECT_EQ(stats.on_disk, row.list_on_disk);
    EXPECT_EQ(ReadBytes("B"s + job.suffix), expected) << row.list_in_pipe;
    EXPECT_EQ(ListDir(dir.path()),
              (std::vector<std::string>{"B"s + job.suffix, "B.txt", "L.txt"}));
  }
}

}  // namespace
}  // namespace quarnel
