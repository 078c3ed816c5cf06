/*
 * Table tests for the byte-level text helpers. SplitLines and ForEachLine cut only at an exact
 * separator, CR LF unless another is given, and must agree on every case. SplitFormText cuts box
 * texts without breaking a multi-byte character of the given encoding. FindText matches only where
 * a character starts, IsValidUtf8 rejects malformed sequences, and DeriveOutputPath builds output
 * names. Each case's name or input goes into the failure message.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel {
namespace {

using Pieces = std::vector<std::string>;

// Copies the views into owned strings so they compare with a Pieces value; the views point into
// the case's input, which outlives this call.
Pieces ToStrings(const std::vector<std::string_view>& views) {
  return Pieces(views.begin(), views.end());
}

struct SplitCase {
  const char* name;
  std::string input;
  Pieces lines;
};

TEST(SplitLinesTest, CutsFileContentAtCrLf) {
  // SplitLines always yields at least one piece: empty input gives {""}. A final CR LF ends the
  // last line without opening an empty one, so "a\r\n" gives {"a"} but "a\r\n\r\n" gives {"a",
  // ""}.
  const std::vector<SplitCase> cases = {
      {"empty buffer", "", {""}},
      {"one line, no break", "a", {"a"}},
      {"one line with break", "a\r\n", {"a"}},
      {"only a break", "\r\n", {""}},
      {"two breaks", "\r\n\r\n", {"", ""}},
      {"empty line between", "a\r\n\r\nb", {"a", "", "b"}},
      {"empty last line", "a\r\n\r\n", {"a", ""}},
      {"lone LF and CR are bytes", "a\nb\r", {"a\nb\r"}},
      {"LF only file is one line", "1\n2\n3\n", {"1\n2\n3\n"}},
      {"CR before CR LF", "a\r\r\nb", {"a\r", "b"}},
      {"LF CR is no break", "a\n\rb", {"a\n\rb"}},
      {"NUL is an ordinary byte", std::string("a\0b\r\nc", 6), {std::string("a\0b", 3), "c"}},
      {"GBK bytes kept", "\xd6\xd0\xce\xc4\r\n\xb0\x7c", {"\xd6\xd0\xce\xc4", "\xb0\x7c"}},
  };
  // ForEachLine runs over the same table, so the callback and vector forms must cut identically.
  for (const SplitCase& c : cases) {
    EXPECT_EQ(ToStrings(SplitLines(c.input)), c.lines) << c.name;
    Pieces visited;
    ForEachLine(c.input, [&](std::string_view line) { visited.emplace_back(line); });
    EXPECT_EQ(visited, c.lines) << c.name << " (ForEachLine)";
  }
}

TEST(SplitLinesTest, OtherSeparators) {
  // A trailing separator adds no piece, so "a,b,,c," gives 4 pieces while the inner empty one
  // stays. An empty separator leaves the text whole.
  EXPECT_EQ(ToStrings(SplitLines("a,b,,c,", ",")), (Pieces{"a", "b", "", "c"}));
  EXPECT_EQ(ToStrings(SplitLines("a\r\nb", "")), (Pieces{"a\r\nb"}));
  EXPECT_EQ(ToStrings(SplitLines("", ",")), (Pieces{""}));
}

struct FormCase {
  const char* name;
  std::string text;
  std::string sep;
  Encoding enc;
  Pieces pieces;
};

TEST(SplitFormTextTest, CutsBoxTexts) {
  const std::string zhong = "\xe4\xb8\xad";  // 中 in UTF-8
  // Unlike SplitLines, SplitFormText gives no pieces for empty text, yet one empty piece for a
  // lone separator. When the text is read as UTF-8, the byte 0x7C after 0xB0 is a real '|', so
  // "\xb0\x7c|x" cuts twice into {"\xb0", "", "x"}. A GBK lead byte with nothing after it stays as
  // a piece of its own.
  const std::vector<FormCase> cases = {
      {"empty text", "", "\r\n", Encoding::kUtf8, {}},
      {"one path", "C:\\a.txt", "\r\n", Encoding::kUtf8, {"C:\\a.txt"}},
      {"trailing separator adds nothing", "C:\\a.txt\r\nC:\\b.txt\r\n", "\r\n",
       Encoding::kUtf8, {"C:\\a.txt", "C:\\b.txt"}},
      {"empty member between", "a\r\n\r\nb", "\r\n", Encoding::kUtf8, {"a", "", "b"}},
      {"leading separator", "\r\na", "\r\n", Encoding::kUtf8, {"", "a"}},
      {"empty separator", "a\r\nb", "", Encoding::kUtf8, {"a\r\nb"}},
      {"only a separator", "\r\n", "\r\n", Encoding::kUtf8, {""}},
      {"UTF-8 path ending in a CJK character",
       "/d/数据" + zhong + "\r\n/d/" + zhong + "\r\n", "\r\n", Encoding::kUtf8,
       {"/d/数据" + zhong, "/d/" + zhong}},
      {"UTF-8 separator inside text", "a中b中", "中", Encoding::kUtf8, {"a", "b"}},
      {"multi-byte separator", "a||b|c||", "||", Encoding::kUtf8, {"a", "b|c"}},
      // 0xB0 0x7C is one GBK character whose second byte is '|'.
      {"GBK trail byte never cuts", "\xb0\x7c|x|\xb0\x7c", "|", Encoding::kGbk,
       {"\xb0\x7c", "x", "\xb0\x7c"}},
      {"same bytes cut when read as UTF-8", "\xb0\x7c|x", "|", Encoding::kUtf8,
       {"\xb0", "", "x"}},
      {"GBK lead byte at the very end", "a|\xb0", "|", Encoding::kGbk, {"a", "\xb0"}},
      {"fewer bytes than the separator left", "ab", "abc", Encoding::kUtf8, {"ab"}},
  };
  for (const FormCase& c : cases) {
    EXPECT_EQ(ToStrings(SplitFormText(c.text, c.sep, c.enc)), c.pieces) << c.name;
  }
}

TEST(FindTextTest, MatchesOnlyWhereACharacterStarts) {
  // "中" is E4 B8 AD; a needle made of its tail bytes must not match inside it.
  EXPECT_EQ(FindText("x\xe4\xb8\xad", "\xb8\xad"), std::string_view::npos);
  // Stray tail bytes after a whole character count as characters of their own.
  EXPECT_EQ(FindText("x\xe4\xb8\xad\xb8\xad", "\xb8\xad"), 4u);
  // A needle that is a whole character matches at its lead byte, offset 2.
  EXPECT_EQ(FindText("ab\xe4\xb8\xad", "\xe4\xb8\xad"), 2u);
  // GBK: 0xB0 0x7C then a real '|'.
  EXPECT_EQ(FindText("\xb0|a|", "|", Encoding::kGbk), 3u);
  EXPECT_EQ(FindText("\xb0|a|", "|", Encoding::kUtf8), 1u);
  // Case matters; bytes are compared exactly.
  EXPECT_EQ(FindText("/D/A.TXT\r\n", "/d/a.txt\r\n"), std::string_view::npos);
  // An empty needle matches at offset 0.
  EXPECT_EQ(FindText("abc", ""), 0u);
}

TEST(IsValidUtf8Test, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain ascii 0123456789", true},
      {"数据|名单", true},
      {std::string("a\0b", 3), true},
      {"\xb0\x7c", false},             // GBK
      {"\xc0\x80", false},             // overlong NUL
      {"\xed\xa0\x80", false},         // surrogate
      {"\xf4\x90\x80\x80", false},     // beyond U+10FFFF
      {"\xe4\xb8", false},             // cut short
      {"abcdefgh\xe4\xb8\xad", true},  // after the eight-byte fast path
  };
  // The text itself is the failure message, so a failing case shows its bytes.
  for (const auto& [text, valid] : cases) EXPECT_EQ(IsValidUtf8(text), valid) << text;
}

TEST(DeriveOutputPathTest, ReplacesTheExtensionOfTheFileName) {
  const std::string s = "(筛选).txt";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/d/A.txt", "/d/A(筛选).txt"},
      {"A.txt", "A(筛选).txt"},
      {"/d/A.md", "/d/A(筛选).txt"},
      {"/d/A.text", "/d/A(筛选).txt"},
      {"/d/README", "/d/README(筛选).txt"},
      {"/d/a.b.txt", "/d/a.b(筛选).txt"},
      {"/d/.profile", "/d/.profile(筛选).txt"},
      {"/d.x/README", "/d.x/README(筛选).txt"},
      {"/d/名单.txt", "/d/名单(筛选).txt"},
      {"/d/名单", "/d/名单(筛选).txt"},
      {"a.txt", "a(筛选).txt"},
      {"", "(筛选).txt"},
  };
  // Only the final name's last extension is replaced, and the suffix's ".txt" becomes the new one:
  // "/d/A.md" gives "/d/A(筛选).txt" and "a.b.txt" loses only ".txt". A dot in a folder name
  // ("/d.x/README") or at the start of the name ("/d/.profile") is no extension.
  for (const auto& [in, out] : cases) EXPECT_EQ(DeriveOutputPath(in, s), out) << in;
}

}  // namespace
}  // namespace quarnel
