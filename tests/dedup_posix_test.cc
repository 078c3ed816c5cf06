// The de-duplicate job where POSIX alone gives the setting: an input cut short
// by another program while the job has it open.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/form_state.h"
#include "jobs/dedup.h"
#include "tests/dedup_test.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing::ListDir;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

TEST(DedupJobTest, AFileThatShrinksDuringTheRunIsUnreadable) {
  TempDir dir;
  const std::string text = BigText();
  WriteBytes(dir.File("A.txt"), text);
  WriteBytes(dir.File("A(去重复).txt"), "old");
  HeadlessForm form;
  const std::string path = dir.File("A.txt");
  BindWithHook(form, [path] { ASSERT_EQ(::truncate(path.c_str(), 10), 0); });
  form.SetBoxText(Box::编辑框去重复, path + "\r\n");
  EXPECT_EQ(DedupJob(form).failed_files, 1);
  EXPECT_EQ(form.status(), "无法读取 " + path + "（有1个文件出错）");
  EXPECT_EQ(ReadBytes(dir.File("A(去重复).txt")), "old");
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"A(去重复).txt", "A.txt"}));
}

}  // namespace
}  // namespace quarnel
