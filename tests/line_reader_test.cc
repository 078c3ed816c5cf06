/*
 * Checks that reading a file piece by piece with LineChunkReader and splitting each piece with
 * ForEachLine gives the same lines as SplitLines over the whole file. Fixed and random contents
 * are tried at chunk sizes from one byte up to one larger than any file. Open must fail on an
 * empty path, a missing file and a folder, and Next then yields nothing.
 */
#include "core/line_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/text.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing::TempDir;
using testing::WriteBytes;

// This can only equal the whole-file split if Next never hands out a piece that cuts a line or its
// CR LF. The check on failed() after the loop tells a clean end of file from a read error.
std::vector<std::string> LinesByPieces(const std::string& path, size_t chunk) {
  LineChunkReader reader(chunk);
  EXPECT_TRUE(reader.Open(path));
  std::vector<std::string> lines;
  std::string_view piece;
  while (reader.Next(piece)) {
    ForEachLine(piece, [&](std::string_view line) { lines.emplace_back(line); });
  }
  EXPECT_FALSE(reader.failed());
  return lines;
}

// The views point into bytes, so they are copied into strings that outlive the argument.
std::vector<std::string> LinesWhole(const std::string& bytes) {
  const auto views = SplitLines(bytes);
  return {views.begin(), views.end()};
}

TEST(LineChunkReaderTest, PiecesGiveTheLinesOfTheWholeFile) {
  TempDir dir;
  const std::string path = dir.File("f.txt");
  std::vector<std::string> contents = {
      "", "\r\n", "a", "a\r\n", "a\r\n\r\n", "\r\n\r\nb", "a\nb\r", "a\r", "\r",
      "\n", "a\r\r\n\nb\r\n", std::string(100, 'x') + "\r\n" + std::string(3, 'y'),
  };
  // Random files over a tiny alphabet put CR and LF at every chunk boundary.
  std::mt19937 gen(7);
  const char alphabet[] = {'\r', '\n', 'a', '\0'};
  for (int i = 0; i < 300; ++i) {
    // Lengths run from 0 to 39; NUL sits in the alphabet beside CR and LF.
    std::string s(gen() % 40, ' ');
    for (char& c : s) c = alphabet[gen() % 4];
    contents.push_back(s);
  }
  for (const std::string& bytes : contents) {
    WriteBytes(path, bytes);
    const auto expected = LinesWhole(bytes);
    // Sizes 1, 2 and 3 put a boundary between nearly every CR and LF. 1 << 16 is 65536, more than
    // the longest content (100 + 2 + 3 = 105 bytes), so that file comes in one piece.
    for (size_t chunk : {1, 2, 3, 5, 64, 1 << 16}) {
      EXPECT_EQ(LinesByPieces(path, chunk), expected)
          << "chunk " << chunk << " bytes " << ::testing::PrintToString(bytes);
    }
  }
}

TEST(LineChunkReaderTest, UnreadablePaths) {
  TempDir dir;
  LineChunkReader reader;
  EXPECT_FALSE(reader.Open(""));
  EXPECT_FALSE(reader.Open(dir.File("missing.txt")));
  EXPECT_FALSE(reader.Open(dir.path()));
  std::string_view piece;
  // After a failed Open, Next still returns false rather than yielding stale data.
  EXPECT_FALSE(reader.Next(piece));
}

}  // namespace
}  // namespace quarnel
