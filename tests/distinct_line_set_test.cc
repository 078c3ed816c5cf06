// DistinctLineSet against a plain model: which lines are new, whatever the
// hash (colliding ones included), the parts and the sizing, while tables grow.
#include "core/distinct_line_set.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/text.h"

namespace quarnel {
namespace {

// Hashes that make distinct lines meet: in one part, one group, one tag.
uint64_t Constant(const void*, size_t) { return 0x9E3779B97F4A7C15ULL; }
uint64_t ByLength(const void*, size_t size) { return (size + 1) * 0xC2B2AE3D27D4EB4FULL; }
// Equal in the bits that pick part and group, different in the tag.
uint64_t TagOnly(const void* data, size_t size) {
  uint64_t h = 0;
  for (size_t i = 0; i < size; ++i) h = h * 31 + static_cast<const unsigned char*>(data)[i];
  return h & 0x7fff;
}

struct Feed {
  std::vector<std::string_view> lines;
  std::vector<uint64_t> hashes;
};

// Adds every line of the text part by part, each part in file order, and
// gives, in file order, whether each line was new.
std::vector<bool> AddAll(DistinctLineSet& set, std::string_view text) {
  std::vector<std::string_view> lines;
  ForEachLine(text, [&](std::string_view line) { lines.push_back(line); });
  std::vector<Feed> parts(static_cast<size_t>(set.parts()));
  std::vector<std::pair<size_t, size_t>> where;  // part, place
  for (std::string_view line : lines) {
    const uint64_t h = set.HashOf(line);
    Feed& feed = parts[static_cast<size_t>(set.PartOf(h))];
    where.emplace_back(set.PartOf(h), feed.lines.size());
    feed.lines.push_back(line);
    feed.hashes.push_back(h);
  }
  std::vector<std::vector<char>> fresh(parts.size());
  for (size_t p = 0; p < parts.size(); ++p) {
    std::unique_ptr<bool[]> out(new bool[parts[p].lines.size() + 1]);
    EXPECT_TRUE(set.AddNew(static_cast<int>(p), parts[p].lines.data(),
                           parts[p].hashes.data(), parts[p].lines.size(), out.get()));
    fresh[p].assign(out.get(), out.get() + parts[p].lines.size());
  }
  std::vector<bool> result;
  for (const auto& [p, at] : where) result.push_back(fresh[p][at] != 0);
  return result;
}

std::vector<bool> Model(std::string_view text) {
  std::set<std::string_view> seen;
  std::vector<bool> result;
  ForEachLine(text, [&](std::string_view line) { result.push_back(seen.insert(line).second); });
  return result;
}

TEST(DistinctLineSetTest, EdgeTexts) {
  const std::string texts[] = {
      "",
      "\r\n",
      "a",
      "a\r\na",
      "a\r\na\r\n",
      "a\r\n\r\nb\r\n\r\na",
      "ab\r\na\r\nabc\r\nab\r\nb\r\n",  // prefixes of each other
      std::string("x\0y\r\nx\0z\r\nx\0y\r\nx", 16),
      "a\rb\r\na\nb\r\na\rb\r\na\r\r\n\n\r\n\n",  // lone CR and LF are bytes
      "\r\n\r\n\r\n",
  };
  for (const std::string& text : texts) {
    for (DistinctLineSet::HashFn hash : {DistinctLineSet::HashFn(nullptr), &Constant, &ByLength}) {
      DistinctLineSet set(hash);
      ASSERT_TRUE(set.Create(text, 3, 1));
      EXPECT_EQ(AddAll(set, text), Model(text)) << testing::PrintToString(text);
    }
  }
}

std::string RandomText(std::mt19937_64& gen, size_t lines, int alphabet, size_t max_len) {
  const char letters[] = {'a', 'b', '\0', '\r', '\n', 'c', 'd', 'e'};
  std::string text;
  for (size_t i = 0; i < lines; ++i) {
    const size_t len = gen() % (max_len + 1);
    for (size_t k = 0; k < len; ++k) text += letters[gen() % static_cast<uint64_t>(alphabet)];
    if (i + 1 < lines || gen() % 2 == 0) text += "\r\n";
  }
  return text;
}

TEST(DistinctLineSetTest, RandomTextsAgainstTheModel) {
  std::mt19937_64 gen(12345);
  struct Case {
    DistinctLineSet::HashFn hash;
    int parts;
    int expected;  // -1: the true count
    size_t lines;
  };
  const Case cases[] = {
      {nullptr, 1, -1, 3000},  {nullptr, 16, -1, 20000}, {nullptr, 7, 0, 20000},
      {nullptr, 256, 10, 20000}, {&ByLength, 4, 0, 2000}, {&Constant, 2, 0, 600},
      {&TagOnly, 1, 0, 3000},  {&TagOnly, 5, -1, 3000},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 3; ++round) {
      const std::string text = RandomText(gen, c.lines, 4 + round * 2, 6 + round * 4);
      const std::vector<bool> want = Model(text);
      const auto distinct = static_cast<uint64_t>(std::count(want.begin(), want.end(), true));
      DistinctLineSet set(c.hash);
      ASSERT_TRUE(set.Create(text, c.parts, c.expected < 0 ? distinct : c.expected));
      EXPECT_EQ(AddAll(set, text), want) << c.parts << " parts, round " << round;
      EXPECT_EQ(set.size(), distinct);
      // Everything added stays: a second pass finds nothing new.
      const std::vector<bool> again = AddAll(set, text);
      EXPECT_EQ(std::count(again.begin(), again.end(), true), 0);
    }
  }
}

TEST(DistinctLineSetTest, TablesStayWithinSixteenBytesADistinctLine) {
  // 300,000 distinct lines among 600,000; sized from the true count, and
  // grown from nothing.
  std::string text;
  for (int64_t i = 0; i < 600000; ++i) text += std::to_string(i * 7919 % 300000) + "\r\n";
  const uint64_t distinct = 300000;
  for (uint64_t expected : {distinct, uint64_t{0}}) {
    DistinctLineSet set;
    ASSERT_TRUE(set.Create(text, 16, expected));
    const std::vector<bool> fresh = AddAll(set, text);
    EXPECT_EQ(static_cast<uint64_t>(std::count(fresh.begin(), fresh.end(), true)), distinct);
    EXPECT_LE(set.table_bytes(), 16 * distinct) << "expected " << expected;
    set.ReleaseSet();
    EXPECT_EQ(set.table_bytes(), 0u);
    EXPECT_EQ(set.size(), 0u);
  }
}

TEST(DistinctLineSetTest, RefusesBadPartCounts) {
  DistinctLineSet set;
  EXPECT_FALSE(set.Create("a", 0, 1));
  EXPECT_FALSE(set.Create("a", DistinctLineSet::kMaxParts + 1, 1));
  EXPECT_TRUE(set.Create("a", DistinctLineSet::kMaxParts, 1));
}

}  // namespace
}  // namespace quarnel
