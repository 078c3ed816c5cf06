// TextBuffer where POSIX alone gives the setting: file modes, and a folder
// under /proc that takes no new file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/text_buffer.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing::ListDir;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

TEST(TextBufferTest, WriteFileReplacesAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string target = dir.File("out.txt");
  WriteBytes(target, "a much longer old content\r\n");
  ::chmod(target.c_str(), 0640);
  TextBuffer buf;
  buf.AppendText("new");
  ASSERT_TRUE(buf.WriteFile(target));
  EXPECT_EQ(ReadBytes(target), "new");
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"out.txt"});
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its mode";

  TextBuffer empty;
  ASSERT_TRUE(empty.WriteFile(target));
  EXPECT_EQ(ReadBytes(target), "");
}

TEST(TextBufferTest, WriteFaults) {
  TempDir dir;
  ::mkdir(dir.File("folder").c_str(), 0755);
  TextBuffer buf;
  buf.AppendText("x");
  const std::vector<std::pair<const char*, std::string>> unwritable = {
      {"empty path", ""},
      {"missing folder", dir.File("no/such/out.txt")},
      {"target is a folder", dir.File("folder")},
      {"folder where nobody may create files", "/proc/quarnel-out.txt"},
  };
  for (const auto& [name, path] : unwritable) {
    EXPECT_FALSE(buf.WriteFile(path)) << name;
  }
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"folder"});
}

}  // namespace
}  // namespace quarnel
