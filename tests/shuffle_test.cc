#include "jobs/shuffle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/form_state.h"
#include "core/memory_budget.h"
#include "core/platform/file_system.h"
#include "core/progress.h"
#include "core/text.h"
#include "core/thread_services.h"
#include "jobs/shuffle_keys.h"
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

// Shuffles dir/A.txt with the seed; gives A(打乱).txt, and tells `stats`
// how, unless it is null.
std::string ShuffleA(const TempDir& dir, uint64_t seed, ShuffleStats* stats = nullptr) {
  HeadlessForm form;
  form.SetBoxText(Box::编辑框打乱, dir.File("A.txt") + "\r\n");
  ShuffleJobWithSeed(form, seed, stats);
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
  // Sizes around where a bucket's sort turns from insertion to counting.
  for (int n : {2, 24, 25, 40}) {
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

// Counts the outputs made at each target: the disk mode makes one more, for
// its piles.
class CountingFiles : public testing::SystemFilesBut {
 public:
  std::unique_ptr<OutputBody> CreateOutput(const std::string& target) override {
    ++outputs;
    return SystemFiles().CreateOutput(target);
  }
  int outputs = 0;
};

// Shuffles dir/A.txt with the seed under a memory budget; gives the output
// and how many outputs the run made (2: it went through piles), and tells
// `stats` how, unless it is null.
std::pair<std::string, int> ShuffleUnder(const TempDir& dir, uint64_t seed, uint64_t budget,
                                         ShuffleStats* stats = nullptr) {
  CountingFiles files;
  ScopedFileSystem use(files);
  ScopedMemoryBudget limit(budget);
  std::string out = ShuffleA(dir, seed, stats);
  return {out, files.outputs};
}

// The smallest budget under which dir/A.txt is shuffled in memory with the
// seed (whose keys fill the buckets of the in-memory order unevenly), found
// by halving: below it the run goes through piles.
uint64_t LeastInMemoryBudget(const TempDir& dir, uint64_t seed) {
  const uint64_t size = ReadBytes(dir.File("A.txt")).size();
  uint64_t piles = size > 0 ? size - 1 : 0;  // a budget known to go through piles
  uint64_t memory = 2 * size + (uint64_t{16} << 20);  // one known to stay in memory
  EXPECT_EQ(ShuffleUnder(dir, seed, memory).second, 1);
  while (memory - piles > 1) {
    const uint64_t mid = piles + (memory - piles) / 2;
    (ShuffleUnder(dir, seed, mid).second == 1 ? memory : piles) = mid;
  }
  return memory;
}

std::string RandomLines(uint32_t seed, int n, size_t longest) {
  std::mt19937 gen(seed);
  const std::string alphabet("ab\r\n\0\xb0\x7c", 7);
  std::string text;
  for (int i = 0; i < n; ++i) {
    const size_t length = gen() % (longest + 1);
    for (size_t k = 0; k < length; ++k) text += alphabet[gen() % alphabet.size()];
    text += "\r\n";
  }
  return text;
}

// Piles on disk, however many and however small, give the bytes of the
// in-memory order for the same seed.
TEST(ShuffleJobTest, ThroughPilesTheSameBytesAsInMemory) {
  const std::string nul("a\0b", 3);
  const std::string numbers = NumberedLines(3000);
  struct Input {
    std::string name;
    std::string bytes;
  };
  const std::vector<Input> inputs = {
      {"empty", ""},
      {"one line", "only"},
      {"one CR LF", "\r\n"},
      {"no final CR LF", "a\r\nb\r\nc"},
      {"ends with CR", "a\r\nb\r"},
      {"lone LF and CR", "\nx\r\n\n\r\ny\rz\r\n\r"},
      {"NUL bytes", nul + "\r\n" + nul + "\r\n\0\r\n"},
      {"duplicates", "dup\r\ndup\r\nx\r\ndup\r\ndup"},
      {"GBK", "\xb0\x7c\r\n\xd6\xd0\r\n\xce\xc4\r\n\xb0\x0d\r\n"},
      {"numbers", numbers},
      {"one long line", std::string(5000, 'x')},
      {"long lines among short", "a\r\n" + std::string(3000, 'y') + "\r\nb\r\n" +
                                     std::string(4097, '\r') + "\r\n" + numbers.substr(0, 500)},
      {"random", RandomLines(7, 2000, 40)},
      {"every length to 300", [] {
         std::string text;
         for (size_t n = 0; n <= 300; ++n) text += std::string(n, n % 2 ? 'x' : '\r') + "\r\n";
         return text;
       }()},
  };
  std::set<uint64_t> passes_seen;
  std::set<uint64_t> piles_seen;
  bool dealt_again = false;
  for (const Input& input : inputs) {
    TempDir dir;
    WriteBytes(dir.File("A.txt"), input.bytes);
    const uint64_t size = input.bytes.size();
    const auto [expected, one] = ShuffleUnder(dir, 99, uint64_t{1} << 40);
    ASSERT_EQ(one, 1) << input.name;
    EXPECT_EQ(SortedLines(expected), SortedLines(input.bytes)) << input.name;
    const uint64_t held = LeastInMemoryBudget(dir, 99);
    struct Budget {
      std::string name;
      uint64_t bytes;
      int outputs;
    };
    const std::vector<Budget> budgets = {
        {"exactly in memory: the most passes", held, 1},
        {"a byte short: the loaded file dealt", held - 1, 2},
        {"smaller than the file: streamed", std::max<uint64_t>(size, 1) - 1, 2},
        {"a few piles", held / 3 + 1, 2},
        {"many piles, dealt again", held / 40 + 1, 2},
        {"every line beyond its pile's share", 1, 2},
    };
    for (const Budget& budget : budgets) {
      if (budget.bytes == 0) continue;
      ShuffleStats stats;
      const auto [out, outputs] = ShuffleUnder(dir, 99, budget.bytes, &stats);
      EXPECT_EQ(outputs, budget.outputs) << input.name << ", " << budget.name;
      EXPECT_EQ(out, expected) << input.name << ", " << budget.name;
      EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"A(打乱).txt", "A.txt"}));
      if (stats.passes > 0) passes_seen.insert(stats.passes);
      if (stats.piles > 0) piles_seen.insert(stats.piles);
      dealt_again = dealt_again || stats.dealt_again > 0;
    }
  }
  // In memory one pass and more (many on larger files: below); on disk one
  // pile with lines, two, many, and piles dealt again.
  EXPECT_TRUE(passes_seen.contains(1));
  EXPECT_GE(*passes_seen.rbegin(), 2u);
  EXPECT_TRUE(piles_seen.contains(1));
  EXPECT_TRUE(piles_seen.contains(2));
  EXPECT_GE(*piles_seen.rbegin(), 64u);
  EXPECT_TRUE(dealt_again);
}

// In memory the lines go out a range of keys at a time, and with two
// processors two threads walk the two halves of the file. However many
// passes the budget leaves room for, and wherever the halves meet, the bytes
// are those of the piles on disk.
TEST(ShuffleJobTest, PassesAndHalvesInMemoryGiveThePilesBytes) {
  constexpr size_t kHalf = 700000;
  // Lines of numbers filling exactly n bytes, the last one cut short.
  const auto fill = [](size_t n, uint64_t from) {
    std::string text;
    for (uint64_t i = from; text.size() < n; ++i) {
      text += std::to_string(i * 7919 % 1000003) + "\r\n";
    }
    text.resize(n);
    return text;
  };
  const std::string x = fill(kHalf, 0);
  const std::string y = fill(kHalf, 500000);
  const auto join = [&](std::string_view x_end, std::string_view y_start) {
    return x.substr(0, kHalf - x_end.size()) + std::string(x_end) + std::string(y_start) +
           y.substr(y_start.size());
  };
  struct Input {
    std::string name;
    std::string bytes;
  };
  const std::vector<Input> inputs = {
      {"halves meet after a CR LF", join("\r\n", "")},
      {"halves meet between CR and LF", join("5\r", "\n6")},
      {"halves meet inside a line", join("\r\n12", "34\r\n")},
      {"one long line across the meeting, no final CR LF",
       join("\r\n" + std::string(200000, 'z'), std::string(kHalf - 1, 'z'))},
  };
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.name);
    ASSERT_EQ(input.bytes.size(), 2 * kHalf);
    TempDir dir;
    WriteBytes(dir.File("A.txt"), input.bytes);
    const auto [expected, two] = ShuffleUnder(dir, 9, input.bytes.size() / 4);
    ASSERT_EQ(two, 2);
    EXPECT_EQ(SortedLines(expected), SortedLines(input.bytes));
    const uint64_t least = LeastInMemoryBudget(dir, 9);
    std::vector<uint64_t> passes;
    for (const uint64_t budget : {least, least + 200000, uint64_t{1} << 40}) {
      ShuffleStats stats;
      const auto [out, outputs] = ShuffleUnder(dir, 9, budget, &stats);
      EXPECT_EQ(outputs, 1) << budget;
      EXPECT_EQ(out, expected) << budget;
      passes.push_back(stats.passes);
    }
    EXPECT_GE(passes[0], 16u);
    EXPECT_GT(passes[1], 1u);
    EXPECT_LT(passes[1], passes[0]);
    EXPECT_EQ(passes[2], 1u);
  }
}

// Without a thread to be had, the job's thread walks both halves and gathers
// every slice itself: the same bytes.
TEST(ShuffleJobTest, WithoutThreadsTheSameBytes) {
  TempDir dir;
  WriteBytes(dir.File("A.txt"), NumberedLines(300000));
  const std::string expected = ShuffleA(dir, 4);
  ScopedThreadLimit none(0);
  EXPECT_EQ(ShuffleA(dir, 4), expected);
}

// Budgets of every size in a range move every buffer boundary of the piles
// across the lines, their CR LF included.
TEST(ShuffleJobTest, ThroughPilesWithBuffersOfManySizes) {
  std::string input = NumberedLines(20000);
  for (size_t n = 0; n <= 200; ++n) input += std::string(n, n % 3 ? 'x' : '\r') + "\r\n";
  TempDir dir;
  WriteBytes(dir.File("A.txt"), input);
  const std::string expected = ShuffleUnder(dir, 5, uint64_t{1} << 40).first;
  int differ = 0;
  for (uint64_t budget = 1; budget < 100000; budget = budget * 9 / 8 + 1) {
    differ += ShuffleUnder(dir, 5, budget).first != expected;
  }
  EXPECT_EQ(differ, 0);
}

TEST(ShuffleJobTest, RandomInputsThroughPilesAsInMemory) {
  for (uint32_t round = 1; round <= 12; ++round) {
    TempDir dir;
    const std::string input = RandomLines(round, static_cast<int>(round * 137), round * 11);
    WriteBytes(dir.File("A.txt"), input);
    const std::string expected = ShuffleUnder(dir, round, uint64_t{1} << 40).first;
    const auto [out, outputs] = ShuffleUnder(dir, round, input.size() / (round + 1) + 1);
    EXPECT_EQ(outputs, 2);
    EXPECT_EQ(out, expected) << round;
  }
}

// Fixed seeds: all 24 orders of four lines come out of the piles equally
// often.
TEST(ShuffleJobTest, AllOrdersOfFourLinesEquallyOftenThroughPiles) {
  TempDir dir;
  WriteBytes(dir.File("A.txt"), "a\r\nb\r\nc\r\nd");
  std::map<std::string, int> seen;
  const int runs = 4800;
  CountingFiles files;
  ScopedFileSystem use(files);
  ScopedMemoryBudget limit(8);
  for (int seed = 1; seed <= runs; ++seed) ++seen[ShuffleA(dir, seed)];
  EXPECT_EQ(files.outputs, 2 * runs);
  ASSERT_EQ(seen.size(), 24u);
  std::vector<int> counts;
  for (const auto& [order, count] : seen) counts.push_back(count);
  // 23 degrees of freedom: above 49.7 one time in a thousand.
  EXPECT_LT(ChiSquare(counts, runs / 24.0), 49.7);
}

// The piles' file fails: the output cannot be written, its old content
// stays, and nothing is left in the folder.
class FailingPiles : public testing::SystemFilesBut {
 public:
  FailingPiles(uint64_t room, bool read_back) : room_(room), read_back_(read_back) {}
  std::unique_ptr<OutputBody> CreateOutput(const std::string& target) override {
    std::unique_ptr<OutputBody> body = SystemFiles().CreateOutput(target);
    // The output comes first, the piles' file second.
    if (body == nullptr || ++made_ != 2) return body;
    return std::make_unique<testing::LimitedRoomBody>(std::move(body), room_, read_back_);
  }

 private:
  uint64_t room_;
  bool read_back_;
  int made_ = 0;
};

TEST(ShuffleJobTest, FailingPilesLeaveTheOldOutputAndNothingElse) {
  const std::string input = NumberedLines(2000);
  struct Case {
    std::string name;
    uint64_t room;  // bytes the piles' file takes before a write fails
    bool read_back_fails;
    uint64_t budget;
  };
  const std::vector<Case> cases = {
      {"first write", 0, false, 4096},
      {"part-way", 5000, false, 4096},
      {"dealing again", 20000, false, 512},
      {"reading back", uint64_t{1} << 40, true, 4096},
  };
  for (const bool named : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (named ? ", named temporary files" : ""));
      TempDir dir;
      WriteBytes(dir.File("A.txt"), input);
      WriteBytes(dir.File("A(打乱).txt"), "old\r\n");
      UseNamedTemporaryFilesForTesting(named);
      HeadlessForm form;
      form.SetBoxText(Box::编辑框打乱, dir.File("A.txt"));
      {
        FailingPiles files(c.room, c.read_back_fails);
        ScopedFileSystem use(files);
        ScopedMemoryBudget limit(c.budget);
        EXPECT_EQ(ShuffleJobWithSeed(form, 4).failed_files, 1);
      }
      UseNamedTemporaryFilesForTesting(false);
      EXPECT_EQ(form.status_history(),
                (std::vector<std::string>{"正在打乱 " + dir.File("A.txt"),
                                          "无法写入 " + dir.File("A(打乱).txt"),
                                          std::string(kDone) + "（有1个文件出错）"}));
      EXPECT_EQ(ReadBytes(dir.File("A(打乱).txt")), "old\r\n");
      EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"A(打乱).txt", "A.txt"}));
    }
  }
}

// An input that fails part-way while it is streamed into piles: reported
// unreadable, old output kept.
TEST(ShuffleJobTest, InputFailingWhileDealtIsUnreadable) {
  class HalfFiles : public testing::SystemFilesBut {
   public:
    std::unique_ptr<ReadableFile> OpenForReading(const std::string& path) override {
      std::unique_ptr<ReadableFile> file = SystemFiles().OpenForReading(path);
      if (file == nullptr) return file;
      return std::make_unique<testing::HalfReadableFile>(std::move(file));
    }
  } files;
  TempDir dir;
  WriteBytes(dir.File("A.txt"), NumberedLines(2000));
  WriteBytes(dir.File("A(打乱).txt"), "old\r\n");
  HeadlessForm form;
  form.SetBoxText(Box::编辑框打乱, dir.File("A.txt"));
  {
    ScopedFileSystem use(files);
    ScopedMemoryBudget limit(1000);
    EXPECT_EQ(ShuffleJobWithSeed(form, 4).failed_files, 1);
  }
  EXPECT_EQ(form.status_history(),
            (std::vector<std::string>{"正在打乱 " + dir.File("A.txt"),
                                      "无法读取 " + dir.File("A.txt"),
                                      std::string(kDone) + "（有1个文件出错）"}));
  EXPECT_EQ(ReadBytes(dir.File("A(打乱).txt")), "old\r\n");
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"A(打乱).txt", "A.txt"}));
}

// The progress figure moves through the dealing, the piles and the writing,
// and ends with every planned byte done, piles dealt again included.
TEST(ShuffleJobTest, ProgressMovesThroughThePiles) {
  TempDir dir;
  const std::string input = NumberedLines(20000);
  WriteBytes(dir.File("A.txt"), input);
  std::vector<ProgressSnapshot> seen;
  {
    ScopedMemoryBudget limit(input.size() / 200);
    ScopedProgressStep step(1024);
    ScopedProgressListener listen([&seen] { seen.push_back(CurrentProgress()); });
    ShuffleA(dir, 3);
  }
  uint64_t last_done = 0;
  uint64_t total = 0;
  std::vector<bool> part_seen(6, false);
  for (const ProgressSnapshot& s : seen) {
    if (s.running == 0) continue;
    ASSERT_GE(s.done, last_done);
    last_done = s.done;
    total = s.total;
    if (s.done < s.total) part_seen[s.done * part_seen.size() / s.total] = true;
  }
  EXPECT_GT(total, 3 * input.size()) << "the piles dealt again are planned too";
  EXPECT_EQ(last_done, total);
  // The writing gathers the output in buffers of megabytes, so it moves the
  // figure at its end here; the passes before it move it all along.
  for (size_t k = 0; k < 4; ++k) EXPECT_TRUE(part_seen[k]) << k;
}

// The sort of the keyed lines against std::sort: uniform keys, keys with
// many ties, keys equal in their top bits.
TEST(ShuffleKeysTest, SortAgreesWithStdSort) {
  std::mt19937_64 gen(11);
  for (size_t n : {size_t{0}, size_t{1}, size_t{24}, size_t{25}, size_t{1000}, size_t{70000}}) {
    for (int kind = 0; kind < 3; ++kind) {
      const int known = kind == 2 ? 20 : 0;
      std::vector<KeyedLine> lines(n);
      for (size_t i = 0; i < n; ++i) {
        uint64_t key = gen();
        if (kind == 1) key = (key % 3) << 62 | (key % 2);  // few values
        if (kind == 2) key = (uint64_t{0xABCDE} << 44) | (key >> 20);
        lines[i] = {key, gen() % (n + 1)};
      }
      std::vector<KeyedLine> expected = lines;
      std::sort(expected.begin(), expected.end(), KeyedBefore);
      std::vector<KeyedLine> scratch(n);
      SortKeyedLines(lines.data(), scratch.data(), n, known);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(lines[i].key, expected[i].key) << n << " " << kind << " " << i;
        ASSERT_EQ(lines[i].at, expected[i].at) << n << " " << kind << " " << i;
      }
    }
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
