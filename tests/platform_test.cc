// The system services that every system implements its own way, checked
// the same way on each: byte searches against a plain model, the current
// folder and the program's path with names that are not ASCII, table memory.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "core/platform/system.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing::TempDir;

const char* NaiveFind(const std::string& hay, const std::string& needle) {
  const size_t at = hay.find(needle);
  return at == std::string::npos ? nullptr : hay.data() + at;
}

const char* NaiveFindLast(const std::string& s, char c) {
  const size_t at = s.rfind(c);
  return at == std::string::npos ? nullptr : s.data() + at;
}

// Small alphabets make near-misses common, where a search most often errs.
TEST(PlatformTest, ByteSearchesAgreeWithAModel) {
  std::mt19937 gen(7);
  for (int round = 0; round < 3000; ++round) {
    const int alphabet = 1 + round % 3;
    std::string hay(gen() % 70, '\0');
    for (char& c : hay) c = static_cast<char>('a' + gen() % alphabet);
    std::string needle(1 + gen() % 4, '\0');
    for (char& c : needle) c = static_cast<char>('a' + gen() % alphabet);
    ASSERT_EQ(FindBytes(hay.data(), hay.size(), needle.data(), needle.size()),
              NaiveFind(hay, needle))
        << hay << " / " << needle;
    ASSERT_EQ(FindLastByte(hay.data(), 'a', hay.size()), NaiveFindLast(hay, 'a')) << hay;
  }
  // Bytes with the high bit set and NUL are ordinary bytes.
  const std::string gbk("\xb0\x7c\x00\xb0\x7c", 5);
  EXPECT_EQ(FindBytes(gbk.data(), gbk.size(), "\x00\xb0", 2), gbk.data() + 2);
  EXPECT_EQ(FindLastByte(gbk.data(), '\xb0', gbk.size()), gbk.data() + 3);
  EXPECT_EQ(FindLastByte(gbk.data(), 'q', gbk.size()), nullptr);
}

TEST(PlatformTest, EntersAFolderWithAChineseName) {
  TempDir dir;
  const std::string folder = dir.File("号码 表");
  std::filesystem::create_directory(testing::FsPath(folder));
  const std::optional<std::string> before = CurrentFolder();
  ASSERT_TRUE(before.has_value());
  ASSERT_TRUE(EnterFolder(folder));
  const std::optional<std::string> inside = CurrentFolder();
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(std::filesystem::canonical(testing::FsPath(*inside)),
            std::filesystem::canonical(testing::FsPath(folder)));
  EXPECT_TRUE(IsAbsolutePath(*inside));
  EXPECT_FALSE(EnterFolder(dir.File("missing")));
  ASSERT_TRUE(EnterFolder(*before));
}

TEST(PlatformTest, ProgramPathNamesThisTest) {
  const std::optional<std::string> path = ProgramPath();
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(IsAbsolutePath(*path));
  const std::string name = path->substr(FileNameStart(*path));
  EXPECT_EQ(name.rfind("platform_test", 0), 0u) << *path;
  EXPECT_TRUE(std::filesystem::is_regular_file(testing::FsPath(*path)));
  EXPECT_TRUE(std::filesystem::is_directory(testing::FsPath(FolderOf(*path))));
}

TEST(PlatformTest, TablesStartZeroed) {
  const size_t bytes = size_t{5} << 20;
  auto* table = static_cast<unsigned char*>(AllocateTable(bytes));
  ASSERT_NE(table, nullptr);
  for (size_t i = 0; i < bytes; i += 4093) ASSERT_EQ(table[i], 0) << i;
  std::memset(table, 0x5a, bytes);  // all of it is writable
  FreeTable(table, bytes);
}

TEST(PlatformTest, TickCountMovesOn) {
  const uint32_t first = TickCount();
  uint32_t now = first;
  while (now == first) now = TickCount();
  EXPECT_LT(static_cast<int32_t>(now - first), 1000);
  EXPECT_GT(static_cast<int32_t>(now - first), 0);
}

}  // namespace
}  // namespace quarnel
