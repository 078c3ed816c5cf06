/*
 * Tests TextBuffer and the numbered output-file calls. Loads must keep every byte, and a failed
 * load must leave earlier content. TakeText counts positions from 1 and clamps them. Bytes written
 * through an OpenOutputFile number reach the target only at CloseOutputFile.
 */
#include "core/text_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/file_io.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing::Exists;
using testing::ListDir;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

TEST(TextBufferTest, LoadFileKeepsEveryByte) {
  TempDir dir;
  // The length 10 is passed explicitly because the literal holds a NUL, and the string would
  // otherwise stop there.
  const std::string bytes("\xef\xbb\xbf" "a\0b\r\n\xb0\x7c\r", 10);
  WriteBytes(dir.File("a.txt"), bytes);
  TextBuffer buf;
  ASSERT_TRUE(buf.LoadFile(dir.File("a.txt")));
  EXPECT_EQ(buf.view(), bytes);
  EXPECT_EQ(buf.TextLength(), bytes.size());
}

TEST(TextBufferTest, FailedLoadLeavesTheBufferAsItWas) {
  TempDir dir;
  WriteBytes(dir.File("zero.txt"), "");
  const std::vector<std::pair<const char*, std::string>> unreadable = {
      {"empty path", ""},
      {"missing file", dir.File("missing.txt")},
      {"a folder", dir.path()},
      {"missing folder", dir.File("no/such/file.txt")},
  };
  for (const auto& [name, path] : unreadable) {
    TextBuffer buf;
    buf.AppendText("previous");
    EXPECT_FALSE(buf.LoadFile(path)) << name;
    EXPECT_EQ(buf.view(), "previous") << name;
  }
  TextBuffer buf;
  buf.AppendText("previous");
  // A zero-byte file is a successful load that empties the buffer, which sets empty content apart
  // from the failures above.
  EXPECT_TRUE(buf.LoadFile(dir.File("zero.txt")));
  EXPECT_EQ(buf.TextLength(), 0u);
}

TEST(TextBufferTest, TakeTextPositions) {
  TextBuffer buf;
  EXPECT_EQ(buf.TakeText(), "");
  EXPECT_EQ(buf.TakeText(1, 1), "");
  buf.AppendText(std::string("ab\0d", 4));
  EXPECT_EQ(buf.TakeText(), std::string("ab\0d", 4));
  // Positions are 1-based. TakeText(2, 100) starts at "b" and clamps the count to the 3 bytes
  // left, and position 5 lies past the 4-byte text, so it gives "".
  EXPECT_EQ(buf.TakeText(0, 2), "ab");  // position 0 counts as 1
  EXPECT_EQ(buf.TakeText(2, 100), std::string("b\0d", 3));
  EXPECT_EQ(buf.TakeText(buf.TextLength(), 1), "d");  // the last byte
  EXPECT_EQ(buf.TakeText(5), "");
}

TEST(TextBufferTest, AppendClearCopy) {
  TextBuffer a;
  // 10000 appends of 10 bytes each give 100000 bytes, so the buffer must grow many times.
  for (int i = 0; i < 10000; ++i) a.AppendText("0123456789");
  EXPECT_EQ(a.TextLength(), 100000u);
  TextBuffer b;
  b.AppendText("old");
  // CopyFrom replaces b's "old" text instead of appending to it.
  b.CopyFrom(a);
  EXPECT_EQ(b.view(), a.view());
  b.ClearText();
  EXPECT_EQ(b.TextLength(), 0u);
  b.AppendText("");
  EXPECT_EQ(b.TextLength(), 0u);
}

TEST(NumberedOutputTest, PiecewiseWriteAppearsAtClose) {
  TempDir dir;
  const std::string target = dir.File("out.txt");
  WriteBytes(target, "old");
  const int file = OpenOutputFile(target);
  ASSERT_NE(file, 0);
  EXPECT_TRUE(WriteOutputText(file, "a\r\n"));
  EXPECT_TRUE(WriteOutputText(file, std::string("b\0c", 3)));
  EXPECT_EQ(ReadBytes(target), "old");
  EXPECT_TRUE(CloseOutputFile(file));
  EXPECT_EQ(ReadBytes(target), std::string("a\r\nb\0c", 6));
  // Once closed, the number is dead, so writing or closing again fails. 0 is never a usable
  // number, since OpenOutputFile returns it on failure.
  EXPECT_FALSE(WriteOutputText(file, "late")) << "a closed number writes nothing";
  EXPECT_FALSE(CloseOutputFile(file));
  EXPECT_FALSE(WriteOutputText(0, "x"));
  EXPECT_FALSE(CloseOutputFile(0));
  EXPECT_EQ(OpenOutputFile(dir.File("no/such/out.txt")), 0);
  RemoveFile(target);
  EXPECT_FALSE(Exists(target));
  RemoveFile(target);  // missing: ignored
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

}  // namespace
}  // namespace quarnel
