// The filter and remove-sent jobs where POSIX alone gives the setting: an
// input under /proc, whose folder takes no new file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/form_state.h"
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

}  // namespace
}  // namespace quarnel
