#include "jobs/shuffle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/form_state.h"
#include "core/text.h"
#include "tests/shuffle_test.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing::ListDir;
using testing::ReadBytes;
using testing::RunCli;
using testing::TempDir;
using testing::WriteBytes;

constexpr std::string_view kDone = "所有文件打乱完成";

// Shuffles dir/A.txt with the seed; gives A(打乱).txt.
std::string ShuffleA(const TempDir& dir, uint64_t seed) {
  HeadlessForm form;
  form.SetBoxText(Box::编辑框打乱, dir.File("A.txt") + "\r\n");
  ShuffleJobWithSeed(form, seed);
  return ReadBytes(dir.File("A(打乱).txt"));
}

// n lines "0".."n-1", each followed by CR LF.
std::string NumberedLines(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += std::to_string(i) + "\r\n";
  return text;
}

// The number on the first line of content.
int FirstNumber(const std::string& content) {
  return std::stoi(content.substr(0, content.find('\r')));
}

int LastNumber(const std::string& content) {
  const size_t end = content.size() - 2;
  const size_t start = content.rfind('\n', end - 1);
  return std::stoi(content.substr(start == std::string::npos ? 0 : start + 1));
}

double ChiSquare(const std::vector<int>& counts, double expected) {
  double sum = 0;
  for (int c : counts) sum += (c - expected) * (c - expected) / expected;
  return sum;
}

TEST(ShuffleJobTest, SameLinesEachEndingWithCrLf) {
  const std::string nul("a\0b", 3);
  const std::vector<std::string> inputs = {
      "only",
      "only\r\n",
      "",
      "\r\n",
      "a\r\nb\r\nc",
      "a\r\nb\r\nc\r\n",
      "dup\r\ndup\r\nx\r\ndup",
      "\r\n\r\na\r\n\r\n",
      "1\n2\n3\n",
      "a\r\rb\r\nc\r",
      "\nx\r\n\n\r\n",
      nul + "\r\n" + nul,
      "\xb0\x7c\r\n\xd6\xd0\r\n中文",
      NumberedLines(1000),
  };
  for (const std::string& input : inputs) {
    TempDir dir;
    WriteBytes(dir.File("A.txt"), input);
    const std::string out = ShuffleA(dir, 42);
    EXPECT_TRUE(out.ends_with("\r\n")) << input;
    const size_t lines = SplitLines(input).size();
    EXPECT_EQ(SplitLines(out).size(), lines) << input;
    EXPECT_EQ(SortedLines(out), SortedLines(input)) << input;
    // Each line followed by CR LF, nothing more.
    size_t bytes = 0;
    for (std::string_view line : SplitLines(input)) bytes += line.size() + 2;
    EXPECT_EQ(out.size(), bytes) << input;
  }
}

TEST(ShuffleJobTest, OneLineAndEmptyFiles) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"only", "only\r\n"}, {"only\r\n", "only\r\n"}, {"", "\r\n"}, {"x\n", "x\n\r\n"}};
  for (const auto& [input, output] : cases) {
    TempDir dir;
    WriteBytes(dir.File("A.txt"), input);
    EXPECT_EQ(ShuffleA(dir, 1), output);
    EXPECT_EQ(ListDir(dir.path()).size(), 2u) << "no temporary file left";
  }
}

TEST(ShuffleJobTest, SeedFixesTheOrderAndFreshRunsDiffer) {
  TempDir dir;
  WriteBytes(dir.File("A.txt"), NumberedLines(1000));
  const std::string first = ShuffleA(dir, 7);
  EXPECT_EQ(ShuffleA(dir, 7), first);
  EXPECT_NE(ShuffleA(dir, 8), first);
  EXPECT_NE(first, NumberedLines(1000));

  HeadlessForm form;
  form.SetBoxText(Box::编辑框打乱, dir.File("A.txt"));
  EXPECT_TRUE(ShuffleJob(form).ok());
  const std::string fresh1 = ReadBytes(dir.File("A(打乱).txt"));
  EXPECT_TRUE(ShuffleJob(form).ok());
  const std::string fresh2 = ReadBytes(dir.File("A(打乱).txt"));
  EXPECT_NE(fresh1, fresh2);  // equal by chance once in 1000! runs
  EXPECT_EQ(SortedLines(fresh1), SortedLines(NumberedLines(1000)));
}

// Fixed seeds make these deterministic: they cannot flake, and a generator or
// algorithm that favours some orders fails them.
TEST(ShuffleJobTest, AllOrdersOfThreeLinesEquallyOften) {
  TempDir dir;
  WriteBytes(dir.File("A.txt"), "a\r\nb\r\nc");
  std::map<std::string, int> seen;
  const int runs = 6000;
  for (int seed = 1; seed <= runs; ++seed) ++seen[ShuffleA(dir, seed)];
  ASSERT_EQ(seen.size(), 6u);
  std::vector<int> counts;
  for (const auto& [order, count] : seen) counts.push_back(count);
  // 5 degrees of freedom: above 20.5 one time in a thousand.
  EXPECT_LT(ChiSquare(counts, runs / 6.0), 20.5);
}

TEST(ShuffleJobTest, FirstLineComesFromAnywhereInALargeFile) {
  TempDir dir;
  const int n = 100000;
  WriteBytes(dir.File("A.txt"), NumberedLines(n));
  const int runs = 1000;
  int beyond = 0;
  std::vector<int> bins(10, 0);
  for (int seed = 1; seed <= runs; ++seed) {
    const int first = FirstNumber(ShuffleA(dir, seed));
    if (first >= 32768) ++beyond;  // position 32769 or later
    ++bins[first / (n / 10)];
  }
  // Expected 672.3 with a standard deviation of 14.8.
  EXPECT_NEAR(beyond, runs * (n - 32768.0) / n, 5 * 14.8);
  // 9 degrees of freedom: above 27.9 one time in a thousand.
  EXPECT_LT(ChiSquare(bins, runs / 10.0), 27.9);
}

TEST(ShuffleJobTest, EveryLineCanComeFirstAndLast) {
  // Sizes around the look-ahead of the draws.
  for (int n : {2, 15, 16, 17, 18, 40}) {
    TempDir dir;
    WriteBytes(dir.File("A.txt"), NumberedLines(n));
    std::vector<int> first(n, 0);
    std::vector<int> last(n, 0);
    const int runs = 150 * n;
    for (int seed = 1; seed <= runs; ++seed) {
      const std::string out = ShuffleA(dir, static_cast<uint64_t>(seed) * 7919);
      ++first[FirstNumber(out)];
      ++last[LastNumber(out)];
    }
    // Well beyond what n - 1 degrees of freedom give one time in a thousand.
    const double bound = (n - 1) + 7 * std::sqrt(2.0 * (n - 1));
    EXPECT_LT(ChiSquare(first, 150.0), bound) << n << " lines";
    EXPECT_LT(ChiSquare(last, 150.0), bound) << n << " lines";
  }
}

TEST(ShuffleRandomTest, BoundedDrawsStayInRange) {
  ShuffleRandom random(5);
  for (uint64_t bound : {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{1} << 32,
                         (uint64_t{1} << 63) + 1, ~uint64_t{0}}) {
    for (int i = 0; i < 1000; ++i) EXPECT_LT(random.Below(bound), bound);
  }
  EXPECT_NE(ShuffleRandom::Fresh().Next(), ShuffleRandom::Fresh().Next());
}

TEST(ShuffleJobTest, EmptyListFinishesAtOnce) {
  HeadlessForm form;
  form.SetBoxText(Box::编辑框打乱, "");
  EXPECT_TRUE(ShuffleJob(form).ok());
  EXPECT_EQ(form.status_history(), std::vector<std::string>{std::string(kDone)});
}

TEST(ShuffleJobTest, CommandLine) {
  TempDir dir;
  WriteBytes(dir.File("A.txt"), NumberedLines(100));
  const auto first = RunCli({"shuffle", "--seed", "12345", "A.txt"}, dir.path());
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.stderr_text, "正在打乱 A.txt\n所有文件打乱完成\n");
  const std::string seeded = ReadBytes(dir.File("A(打乱).txt"));
  EXPECT_EQ(RunCli({"shuffle", "--seed=12345", "A.txt"}, dir.path()).exit_code, 0);
  EXPECT_EQ(ReadBytes(dir.File("A(打乱).txt")), seeded);
  EXPECT_EQ(SortedLines(seeded), SortedLines(NumberedLines(100)));

  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {{"shuffle", "A.txt"}, 0},
      {{"shuffle", "--seed", "18446744073709551615", "A.txt"}, 0},
      {{"shuffle", "--seed", "18446744073709551616", "A.txt"}, 2},
      {{"shuffle", "--seed", "-1", "A.txt"}, 2},
      {{"shuffle", "--seed", "abc", "A.txt"}, 2},
      {{"shuffle", "--seed", "", "A.txt"}, 2},
      {{"shuffle", "--seed", "1", "missing.txt"}, 1},
      {{"shuffle", "missing.txt"}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunCli(c.args, dir.path()).exit_code, c.exit_code) << c.args.back() << " " << c.args[1];
  }
}

}  // namespace
}  // namespace quarnel
