/*
 * Exercises LineSet, a set over the CR LF-separated lines of one text. CreateLineSet binds the
 * text, AddLine and AddLines accept only views that are exact lines of that text, and HasLine and
 * HasLines look lines up by their bytes. Results are checked against a std::set built from
 * SplitLines, including with hash functions that force every line to collide. Other tests cover
 * use before creation and after ReleaseLineSet, and lookups from several threads at once.
 */
#include "core/line_set.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"

namespace quarnel {
namespace {

using namespace std::string_literals;

// A set holding every line of text.
void Fill(LineSet& set, const std::string& text) {
  ASSERT_TRUE(set.CreateLineSet(text));
  // An ASSERT inside the lambda returns only from the lambda, so later lines are still added after
  // a failure, which is still recorded.
  ForEachLine(text, [&](std::string_view line) { ASSERT_TRUE(set.AddLine(line)); });
}

TEST(LineSetTest, FindsExactlyTheLinesOfTheText) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // Lines split only at CR LF. A lone CR or LF stays a byte of its line, so "a\r\r\nb\nc\r\n\n"
  // splits into "a\r", "b\nc" and "\n". A final CR LF adds no empty line, while empty text holds
  // one empty line.
  const std::vector<Case> cases = {
      {"case and trailing space", "Abc\r\nx y", {"Abc", "x y"}, {"abc", "ABC", "Abc ", " Abc", "x y "}},
      {"prefix, extension and the CR LF itself", "ab\r\nc",
       {"ab", "c"}, {"a", "abc", "ab\r", "ab\r\n", "ab\r\nc", "c\r\n", "b", ""}},
      {"empty text holds the empty line", "", {""}, {" ", "\r\n"}},
      {"empty line between lines", "a\r\n\r\nb\r\n", {"", "a", "b"}, {"\r\n"}},
      {"trailing CR LF adds no empty line", "a\r\n", {"a"}, {""}},
      {"lone CR and LF are bytes of the line", "a\r\r\nb\nc\r\n\n",
       {"a\r", "b\nc", "\n"}, {"a", "b", "c", "b\n", "\r"}},
      {"NUL inside and at the edges", "a\0b\r\n\0\r\nc\0"s,
       {"a\0b"s, "\0"s, "c\0"s}, {"a", "a\0"s, "\0b"s, "c", ""}},
      {"GBK bytes", "\xd6\xd0\xce\xc4\r\n\xb0\x7c", {"\xd6\xd0\xce\xc4", "\xb0\x7c"},
       {"\xd6\xd0", "\xb0", "\xb0\x7c\x7c"}},
  };
  // Each case gets a fresh set, so no line from an earlier text can be found.
  for (const Case& c : cases) {
    LineSet set;
    Fill(set, c.text);
    for (const std::string& line : c.present) {
      EXPECT_TRUE(set.HasLine(line)) << c.name << ": " << ::testing::PrintToString(line);
    }
    for (const std::string& line : c.absent) {
      EXPECT_FALSE(set.HasLine(line)) << c.name << ": " << ::testing::PrintToString(line);
    }
  }
}

TEST(LineSetTest, AddingALineTwiceKeepsOne) {
  const std::string text = "x\r\ny\r\nx\r\nx";
  LineSet set;
  Fill(set, text);
  // The four lines are x, y, x, x; only two are distinct, so repeats do not grow the size.
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.HasLine("x"));
  // The same view again changes nothing either.
  EXPECT_TRUE(set.AddLine(std::string_view(text).substr(0, 1)));
  EXPECT_EQ(set.size(), 2u);
}

TEST(LineSetTest, RefusesViewsThatAreNotLinesOfTheText) {
  const std::string text = "abc\r\ndef";
  const std::string other = "abc";
  const std::string_view t(text);
  LineSet set;
  ASSERT_TRUE(set.CreateLineSet(text));
  // A view is taken only if it starts at the text's start or right after a CR LF. It must end at a
  // CR LF or the text's end, and it must lie inside the bound text.
  EXPECT_FALSE(set.AddLine(t.substr(1, 1)));  // "b": no CR LF after it
  EXPECT_FALSE(set.AddLine(t.substr(0, 2)));  // "ab"
  EXPECT_FALSE(set.AddLine(t.substr(2, 1)));  // "c": not at a line start
  EXPECT_FALSE(set.AddLine(t.substr(0, 8)));  // spans a CR LF
  EXPECT_FALSE(set.AddLine(t.substr(0, 4)));  // "abc\r": the CR LF is cut
  EXPECT_FALSE(set.AddLine(other));           // another buffer
  // Rejected views leave nothing behind, not even the bytes of a real line.
  EXPECT_EQ(set.size(), 0u);
  EXPECT_FALSE(set.HasLine("abc"));
  EXPECT_FALSE(set.HasLine("c"));
  // "abc\r\n" is five bytes, so offset 5 starts the last line, which ends at the text's end.
  EXPECT_TRUE(set.AddLine(t.substr(5)));  // "def", at the text's end
  EXPECT_TRUE(set.HasLine("def"));
  const std::string_view mixed[] = {t.substr(1, 1), t.substr(0, 3)};
  // AddLines reports false if any view is refused, but still adds the valid ones, here "abc" from
  // offset 0.
  EXPECT_FALSE(set.AddLines(mixed, 2));
  EXPECT_TRUE(set.HasLine("abc"));  // the line among them is added
  EXPECT_FALSE(set.HasLine("b"));

  // A CR LF at the very end adds no empty line to take.
  const std::string ends_with_break = "a\r\n";
  ASSERT_TRUE(set.CreateLineSet(ends_with_break));
  // Offset 3 is the empty view after the final CR LF, which is not a line of this text.
  EXPECT_FALSE(set.AddLine(std::string_view(ends_with_break).substr(3)));
  EXPECT_FALSE(set.HasLine(""));
}

TEST(LineSetTest, EmptyBeforeCreationAndAfterRelease) {
  LineSet set;
  EXPECT_FALSE(set.HasLine(""));
  EXPECT_FALSE(set.AddLine(""));
  bool found = true;
  const std::string_view line;
  // found starts true so the test sees HasLines write false with no set made.
  set.HasLines(&line, 1, &found);
  EXPECT_FALSE(found);

  const std::string text = "a\r\nb";
  Fill(set, text);
  EXPECT_TRUE(set.HasLine("a"));
  // After release the set is empty until CreateLineSet is called again.
  set.ReleaseLineSet();
  EXPECT_FALSE(set.HasLine("a"));
  EXPECT_EQ(set.size(), 0u);
  // A set can be made again over another text.
  const std::string again = "c";
  Fill(set, again);
  EXPECT_TRUE(set.HasLine("c"));
  EXPECT_FALSE(set.HasLine("a"));
}

// Random lines over a tiny alphabet collide often in the table and in their
// bytes; many lines make full groups and probe runs that wrap around.
TEST(LineSetTest, AgreesWithAStdSetOnRandomLines) {
  std::mt19937 gen(11);
  const char alphabet[] = {'a', 'b', '\0', '\r', '\n', '\xb0', ' '};
  // Lines are 0 to 5 bytes from seven values, so many repeat and many are prefixes of others.
  auto random_line = [&] {
    std::string s(gen() % 6, ' ');
    for (char& c : s) c = alphabet[gen() % sizeof alphabet];
    return s;
  };
  for (int round = 0; round < 20; ++round) {
    // The first ten rounds use at most 49 lines. The rest use 20000 to 79999 lines to fill the
    // table far more.
    const size_t lines = round < 10 ? gen() % 50 : 20000 + gen() % 60000;
    std::string text;
    for (size_t i = 0; i < lines; ++i) {
      if (i > 0) text += "\r\n";
      text += random_line();
    }
    // Half the texts end in CR LF, which must not add an empty line to the model or the set.
    if (gen() % 2) text += "\r\n";
    std::set<std::string> model;
    for (std::string_view line : SplitLines(text)) model.emplace(line);

    LineSet set;
    // Even rounds add line by line; odd rounds add the whole split in one AddLines call.
    if (round % 2 == 0) {
      Fill(set, text);
    } else {
      ASSERT_TRUE(set.CreateLineSet(text));
      const std::vector<std::string_view> all = SplitLines(text);
      ASSERT_TRUE(set.AddLines(all.data(), all.size()));
    }
    ASSERT_EQ(set.size(), model.size()) << "round " << round;
    // The probes are every stored line plus 2000 random ones, which may or may not be present.
    std::vector<std::string> probes(model.begin(), model.end());
    for (int i = 0; i < 2000; ++i) probes.push_back(random_line());
    std::vector<std::string_view> views(probes.begin(), probes.end());
    // HasLines writes one bool per view, so found has exactly as many slots as there are probes.
    std::unique_ptr<bool[]> found(new bool[views.size()]);
    set.HasLines(views.data(), views.size(), found.get());
    for (size_t i = 0; i < probes.size(); ++i) {
      const bool expected = model.count(probes[i]) > 0;
      ASSERT_EQ(set.HasLine(probes[i]), expected) << ::testing::PrintToString(probes[i]);
      ASSERT_EQ(found[i], expected) << ::testing::PrintToString(probes[i]);
    }
  }
}

// With every hash alike, every line lands in the same place with the same
// tag: only the bytes tell lines apart, lines that are prefixes of others
// included, and the probe runs through every group and wraps around.
TEST(LineSetTest, CollidingHashesStillCompareBytes) {
  // A HashFn maps a byte range to 64 bits. This one returns all ones whatever the input.
  const LineSet::HashFn same_for_all = [](const void*, size_t) -> uint64_t { return ~0ull; };
  const LineSet::HashFn two_values = [](const void*, size_t size) -> uint64_t {
    // This one splits lines into two hash values by length parity, so half the lines share each
    // value.
    return size % 2 == 0 ? 0 : ~0ull;
  };
  std::mt19937 gen(13);
  const char alphabet[] = {'a', 'b', '\0', '\r', '\n'};
  for (LineSet::HashFn hash : {same_for_all, two_values}) {
    std::string text;
    std::set<std::string> model;
    for (int i = 0; i < 300; ++i) {
      std::string line(gen() % 5, ' ');
      for (char& c : line) c = alphabet[gen() % sizeof alphabet];
      if (i > 0) text += "\r\n";
      text += line;
    }
    for (std::string_view line : SplitLines(text)) model.emplace(line);
    LineSet set(hash);
    Fill(set, text);
    EXPECT_EQ(set.size(), model.size());
    // Probes run to 5 bytes and lines to 4, so some probes extend a stored line by one byte.
    for (int i = 0; i < 3000; ++i) {
      std::string probe(gen() % 6, ' ');
      for (char& c : probe) c = alphabet[gen() % sizeof alphabet];
      bool found = false;
      const std::string_view view(probe);
      set.HasLines(&view, 1, &found);
      ASSERT_EQ(set.HasLine(probe), model.count(probe) > 0) << ::testing::PrintToString(probe);
      ASSERT_EQ(found, model.count(probe) > 0) << ::testing::PrintToString(probe);
    }
  }
}

TEST(LineSetTest, LookupsFromSeveralThreadsAtOnce) {
  std::string text;
  // The text holds the even numbers from 0 to 99998, each followed by CR LF.
  for (int i = 0; i < 100000; i += 2) text += std::to_string(i) + "\r\n";
  LineSet set;
  Fill(set, text);
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Thread t checks the numbers that leave remainder t when divided by 4 and counts misses in
    // its own slot, so no two threads write one counter.
    threads.emplace_back([&, t] {
      for (int i = t; i < 100000; i += 4) {
        if (set.HasLine(std::to_string(i)) != (i % 2 == 0)) ++wrong[t];
      }
    });
  }
  // The counts are read only after every thread has joined.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace quarnel
