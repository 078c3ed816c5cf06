/*
 * Drives MergeJob through a HeadlessForm whose merge box holds file names, one per CR LF line. The
 * job joins those files into the fixed output file in the current folder. A file that does not end
 * in CR, LF or CR LF gets CR LF added after it, and an empty file becomes one CR LF. Unreadable
 * entries are skipped and counted, each step is reported as status text, and no temporary file may
 * be left behind.
 */
#include "jobs/merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/form_state.h"
#include "tests/merge_test.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing::ListDir;
using testing::MakeDir;
using testing::ReadBytes;
using testing::ScopedCwd;
using testing::TempDir;
using testing::WriteBytes;

struct MergeCase {
  const char* name;
  std::map<std::string, std::string> files;
  // An empty string gives an empty line in the box, read as an empty path.
  std::vector<std::string> list;  // names in the folder; "" stays an empty path
  std::string output;
  int failed;
};

TEST(MergeJobTest, Table) {
  // The explicit length keeps the NUL that a C string would end on.
  const std::string nul("a\0b", 3);
  const std::vector<MergeCase> cases = {
      {"break then none", {{"A.txt", "a\r\n"}, {"B.txt", "b"}}, {"A.txt", "B.txt"}, "a\r\nb\r\n", 0},
      {"none then break", {{"A.txt", "a"}, {"B.txt", "b\r\n"}}, {"A.txt", "B.txt"}, "a\r\nb\r\n", 0},
      {"LF alone ends a file", {{"A.txt", "a\n"}, {"B.txt", "b"}}, {"A.txt", "B.txt"}, "a\nb\r\n", 0},
      {"CR alone ends a file", {{"A.txt", "a\r"}, {"B.txt", "b"}}, {"A.txt", "B.txt"}, "a\rb\r\n", 0},
      {"0-byte file is one empty line", {{"E.txt", ""}, {"B.txt", "b"}}, {"E.txt", "B.txt"}, "\r\nb\r\n", 0},
      {"NUL bytes kept", {{"N.txt", nul}, {"B.txt", "b"}}, {"N.txt", "B.txt"}, nul + "\r\nb\r\n", 0},
      {"same file twice", {{"A.txt", "a"}}, {"A.txt", "A.txt"}, "a\r\na\r\n", 0},
      {"empty list", {}, {}, "", 0},
      {"Chinese names, GBK content", {{"名单.txt", "\xb0\x7c"}, {"号 码.txt", "x"}},
       {"名单.txt", "号 码.txt"}, "\xb0\x7c\r\nx\r\n", 0},
      {"missing file skipped, never merged twice", {{"A.txt", "a\r\n"}, {"C.txt", "c"}},
       {"A.txt", "gone.txt", "C.txt"}, "a\r\nc\r\n", 1},
      {"first file missing adds nothing", {{"C.txt", "c"}}, {"gone.txt", "C.txt"}, "c\r\n", 1},
      {"folder and empty path skipped", {{"A.txt", "a"}}, {"A.txt", ".", "", "A.txt"}, "a\r\na\r\n", 2},
  };
  // The output name is relative to the current folder, so each case runs in its own folder.
  for (const MergeCase& c : cases) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    for (const auto& [name, bytes] : c.files) WriteBytes(name, bytes);
    std::string list;
    for (const std::string& name : c.list) list += name + "\r\n";
    HeadlessForm form;
    form.SetBoxText(Box::编辑框合并, list);
    const JobResult result = MergeJob(form);
    EXPECT_EQ(ReadBytes("合并.txt"), c.output) << c.name;
    EXPECT_EQ(result.failed_files, c.failed) << c.name;
    // With failures the final text is kDone plus a suffix carrying the count, e.g. 2 for the case
    // listing "." and "".
    std::string final_text(kDone);
    if (c.failed > 0) final_text += "（有" + std::to_string(c.failed) + "个文件出错）";
    EXPECT_EQ(form.status(), final_text) << c.name;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : c.files) names.push_back(name);
    names.push_back("合并.txt");
    std::sort(names.begin(), names.end());
    // Sorted, the folder must hold only the inputs and the output.
    EXPECT_EQ(ListDir(dir.path()), names) << c.name << ": no temporary file left";
  }
}

TEST(MergeJobTest, StatusTextsInOrder) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  WriteBytes("A.txt", "1");
  HeadlessForm form;
  // x.txt is an absolute path that is never written, so its read fails after its own status line.
  form.SetBoxText(Box::编辑框合并, "A.txt\r\n" + dir.File("x.txt") + "\r\n");
  MergeJob(form);
  EXPECT_EQ(form.status_history(),
            (std::vector<std::string>{
                "正在添加文件 A.txt",
                "正在添加文件 " + dir.File("x.txt"),
                "无法读取 " + dir.File("x.txt"),
                std::string(kDone) + "（有1个文件出错）",
            }));
}

// "old" has no final break, so CR LF follows it; the output's old bytes are read before the file
// is replaced.
TEST(MergeJobTest, OutputItselfInTheListIsReadBeforeItIsReplaced) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  WriteBytes("合并.txt", "old");
  WriteBytes("A.txt", "a\r\n");
  HeadlessForm form;
  form.SetBoxText(Box::编辑框合并, "合并.txt\r\nA.txt\r\n");
  EXPECT_TRUE(MergeJob(form).ok());
  EXPECT_EQ(ReadBytes("合并.txt"), "old\r\na\r\n");
}

TEST(MergeJobTest, EmptiedListEmptiesAnExistingOutput) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  WriteBytes("合并.txt", "old content");
  HeadlessForm form;
  form.SetBoxText(Box::编辑框合并, "");
  EXPECT_TRUE(MergeJob(form).ok());
  // Even with nothing to merge, the output is written, as an empty file.
  EXPECT_EQ(ReadBytes("合并.txt"), "");
  EXPECT_EQ(form.status(), kDone);
}

TEST(MergeJobTest, OutputThatIsAFolderIsReportedAndKept) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  ASSERT_TRUE(MakeDir("合并.txt"));
  WriteBytes("A.txt", "a");
  HeadlessForm form;
  form.SetBoxText(Box::编辑框合并, "A.txt\r\n");
  EXPECT_EQ(MergeJob(form).failed_files, 1);
  EXPECT_EQ(form.status(), "无法写入 合并.txt（有1个文件出错）");
  // The folder in the output's place is kept, and nothing else is created.
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"A.txt", "合并.txt"}));
}

TEST(MergeJobTest, LargeFilesByteExact) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  std::string a;
  // Each line is an 11-digit number plus CR LF, 13 bytes, so the file is about 9.1 MB.
  for (int i = 0; i < 700000; ++i) a += std::to_string(13800000000LL + i) + "\r\n";
  const std::string b = a.substr(0, a.size() - 2);  // no final break
  WriteBytes("A.txt", a);
  WriteBytes("B.txt", b);
  HeadlessForm form;
  form.SetBoxText(Box::编辑框合并, "A.txt\r\nB.txt\r\nA.txt\r\n");
  EXPECT_TRUE(MergeJob(form).ok());
  // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing megabytes of bytes.
  EXPECT_TRUE(ReadBytes("合并.txt") == a + b + "\r\n" + a);
}

}  // namespace
}  // namespace quarnel
