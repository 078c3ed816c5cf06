// Paths as a POSIX system reads them: "/" is the only separator, and a
// backslash is an ordinary byte of a name.
#include <gtest/gtest.h>

#include <string>

#include "core/platform/system.h"

namespace quarnel {
namespace {

struct PathCase {
  const char* path;
  bool absolute;
  size_t name_start;
  const char* folder;
};

TEST(PlatformPosixTest, Paths) {
  const PathCase cases[] = {
      {"/data/B.txt", true, 6, "/data"},
      {"/B.txt", true, 1, "/"},
      {"B.txt", false, 0, "."},
      {"in/B.txt", false, 3, "in"},
      {"C:\\data\\B.txt", false, 0, "."},
      {"a\\b/c.txt", false, 4, "a\\b"},
      {"", false, 0, "."},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << c.path;
    EXPECT_EQ(FileNameStart(c.path), c.name_start) << c.path;
    EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
  }
}

}  // namespace
}  // namespace quarnel
