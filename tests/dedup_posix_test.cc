// The de-duplicate job where POSIX alone gives the setting: an input cut short
// by another program while the job has it open, and a named pipe too big for
// the budget.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/form_state.h"
#include "core/memory_budget.h"
#include "core/text.h"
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

// A pipe cannot be read twice: what was read to find it too big for memory
// is what goes through the disk.
TEST(DedupJobTest, APipeTooBigForTheBudgetGoesThroughTheDisk) {
  TempDir dir;
  const std::string text = BigText();
  const std::string path = dir.File("P.txt");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::thread writer([&] { WriteBytes(path, text); });
  HeadlessForm form;
  BindFeedbackHandlers(form);
  form.SetBoxText(Box::编辑框去重复, path + "\r\n");
  DedupDiskStats stats;
  {
    ScopedMemoryBudget budget(64 << 10);
    EXPECT_TRUE(DedupJob(form, {.disk_stats = &stats}).ok());
  }
  writer.join();
  EXPECT_EQ(stats.files, 1);
  std::set<std::string_view> seen;
  std::string model;
  ForEachLine(text, [&](std::string_view line) {
    if (seen.insert(line).second) model.append(line).append("\r\n");
  });
  EXPECT_TRUE(ReadBytes(dir.File("P(去重复).txt")) == model);
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"P(去重复).txt", "P.txt"}));
}

}  // namespace
}  // namespace quarnel
