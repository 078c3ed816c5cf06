// The split job where POSIX alone gives the setting: an input under /proc,
// whose folder takes no new file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/form_state.h"
#include "jobs/split.h"

namespace quarnel {
namespace {

TEST(SplitJobTest, PieceInAFolderNobodyMayWriteIsReported) {
  // A readable file whose folder takes no new files, root included.
  HeadlessForm form;
  form.SetBoxText(Box::编辑框分割, "/proc/version");
  EXPECT_EQ(SplitJob(form).failed_files, 1);
  EXPECT_EQ(form.status_history(),
            (std::vector<std::string>{"正在分割文件 /proc/version",
                                      "无法写入 /proc/version(分割1).txt",
                                      "所有文件分割完毕（有1个文件出错）"}));
}

}  // namespace
}  // namespace quarnel
