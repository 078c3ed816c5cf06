// MappedFile: the bytes of any readable file, mapped or read to the end, and
// a mapped file that shrinks under it.
#include "core/mapped_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing::TempDir;
using testing::WriteBytes;

TEST(MappedFileTest, HoldsTheBytesOfAnyReadableFile) {
  TempDir dir;
  const std::string bytes = std::string("a\0b\r\nc", 6) + std::string(100000, 'x');
  WriteBytes(dir.File("f.txt"), bytes);
  WriteBytes(dir.File("empty.txt"), "");
  MappedFile file;
  ASSERT_TRUE(file.Load(dir.File("f.txt")));
  EXPECT_EQ(file.view(), bytes);
  EXPECT_FALSE(file.changed());
  ASSERT_TRUE(file.Load(dir.File("empty.txt")));
  EXPECT_EQ(file.view(), "");
  // A file that reports no size but has bytes is read to its end.
  ASSERT_TRUE(file.Load("/proc/self/status"));
  EXPECT_NE(file.view().find("Name:"), std::string_view::npos);
  for (const std::string& bad : {std::string(), dir.File("missing.txt"), dir.path()}) {
    EXPECT_FALSE(file.Load(bad)) << bad;
    EXPECT_EQ(file.view(), "");
  }
}

// Past the new end the bytes read as empty lines, so no walk over lines runs
// long on what is left, and the file is marked from the moment it shrank.
TEST(MappedFileTest, AFileThatShrinksReadsAsLineEndsAndIsMarked) {
  TempDir dir;
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::string bytes(static_cast<size_t>(page) * 3, 'q');
  WriteBytes(dir.File("f.txt"), bytes);
  MappedFile file;
  ASSERT_TRUE(file.Load(dir.File("f.txt")));
  EXPECT_FALSE(file.changed());
  ASSERT_EQ(::truncate(dir.File("f.txt").c_str(), page + 1), 0);
  EXPECT_TRUE(file.changed());
  const std::string_view view = file.view();
  EXPECT_EQ(view[0], 'q');
  EXPECT_EQ(view[page], 'q');
  EXPECT_EQ(view[page + 1], '\0');  // the rest of the last page the file keeps
  // Past it: no SIGBUS, CR LF pairs.
  EXPECT_EQ(view.substr(2 * page, 4), "\r\n\r\n");
  EXPECT_EQ(view.substr(view.size() - 2), "\r\n");
  EXPECT_TRUE(file.changed());
  // A later file starts unmarked.
  WriteBytes(dir.File("g.txt"), bytes);
  ASSERT_TRUE(file.Load(dir.File("g.txt")));
  EXPECT_FALSE(file.changed());
  EXPECT_EQ(file.view(), bytes);
  // So is a file that grows: it no longer holds what was read.
  ASSERT_TRUE(file.Load(dir.File("g.txt")));
  ASSERT_EQ(::truncate(dir.File("g.txt").c_str(), 3 * page + 5), 0);
  EXPECT_TRUE(file.changed());
}

TEST(MappedFileDeathTest, OtherBusErrorsStillEndTheProcess) {
  TempDir dir;
  WriteBytes(dir.File("f.txt"), "abc");
  EXPECT_EXIT(
      {
        MappedFile file;
        if (!file.Load(dir.File("f.txt"))) std::_Exit(3);
        ::raise(SIGBUS);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGBUS), "");
}

}  // namespace
}  // namespace quarnel
