/*
 * Tests SplitJob, which cuts each file listed in the split box into pieces of N lines, each line
 * ending in CR LF, written beside the input as name(分割k).txt. Each test fills a HeadlessForm's
 * boxes, then runs SplitJob, ClickStartButton or quarnel-cli, and checks the piece bytes, the
 * status history and the folder listing. ModelPieces builds the expected pieces from SplitLines,
 * and both the table cases and the random inputs are compared against it. A FileSystem installed
 * with ScopedFileSystem lowers the held-output limit to test pieces spilled past it.
 */
#include "jobs/split.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/form_state.h"
#include "core/platform/file_system.h"
#include "core/text.h"
#include "jobs/registry.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing::Exists;
using testing::ListDir;
using testing::MakeDir;
using testing::ReadBytes;
using testing::RunCli;
using testing::TempDir;
using testing::WriteBytes;

// The final status of a run where no file failed; when some fail, the text gains a count, such as
// "（有1个文件出错）".
constexpr std::string_view kDone = "所有文件分割完毕";

// n lines "1".."n", each followed by CR LF.
std::string NumberedLines(int n) {
  std::string text;
  // For example, n = 3 gives "1\r\n2\r\n3\r\n", and n = 0 gives an empty string.
  for (int i = 1; i <= n; ++i) text += std::to_string(i) + "\r\n";
  return text;
}

// The name of piece k of A.txt: the stem of the input followed by "(分割k).txt".
std::string PieceName(int k) { return "A(分割" + std::to_string(k) + ").txt"; }

// Splits dir/A.txt with the length text; gives the pieces in number order.
std::vector<std::string> SplitA(const TempDir& dir, const std::string& length,
                                HeadlessForm& form) {
  form.SetBoxText(Box::编辑框分割, dir.File("A.txt"));
  form.SetBoxText(Box::编辑框分割长度, length);
  SplitJob(form);
  std::vector<std::string> pieces;
  // Stops at the first missing number, so pieces after a gap are not read; the tests that also
  // list the folder catch such extra files.
  for (int k = 1; Exists(dir.File(PieceName(k))); ++k) {
    pieces.push_back(ReadBytes(dir.File(PieceName(k))));
  }
  return pieces;
}

// What the pieces must be: the lines of the content, each followed by CR LF,
// n to a piece.
std::vector<std::string> ModelPieces(std::string_view content, size_t n) {
  std::vector<std::string> pieces;
  const std::vector<std::string_view> lines = SplitLines(content);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i % n == 0) pieces.emplace_back();
    // Every line gains CR LF, the last one included, so no piece ends without it.
    pieces.back().append(lines[i]).append("\r\n");
  }
  return pieces;
}

// One table row: name labels the failures, and pieces holds the expected bytes of pieces 1, 2, …
// in order.
struct SplitCase {
  const char* name;
  std::string input;
  std::string length;
  std::vector<std::string> pieces;
};

TEST(SplitJobTest, Table) {
  // Built with an explicit length, because a literal would stop at its NUL; the 5 keeps the NUL
  // and the bytes after it.
  const std::string nul("a\0b\r\n", 5);
  // The rows cover piece boundaries, what ends a line (only CR LF; a lone CR or LF stays line
  // text), raw bytes kept unchanged, and how the length box is read (leading digits, full-width
  // digits, leading blanks, at most 2147483647).
  const std::vector<SplitCase> cases = {
      {"12 lines by 5", NumberedLines(12), "5",
       {"1\r\n2\r\n3\r\n4\r\n5\r\n", "6\r\n7\r\n8\r\n9\r\n10\r\n", "11\r\n12\r\n"}},
      {"10 lines by 5: exactly two pieces", NumberedLines(10), "5",
       {"1\r\n2\r\n3\r\n4\r\n5\r\n", "6\r\n7\r\n8\r\n9\r\n10\r\n"}},
      {"N = 1: a piece per line", "a\r\nb\r\nc", "1", {"a\r\n", "b\r\n", "c\r\n"}},
      {"N larger than the file", "a\r\nb\r\n", "5000", {"a\r\nb\r\n"}},
      {"no CR LF at the end: the last piece still ends with one", "a\r\nb\r\nc", "2",
       {"a\r\nb\r\n", "c\r\n"}},
      {"one CR LF at the end adds no line", "a\r\nb\r\n", "1", {"a\r\n", "b\r\n"}},
      {"two CR LF at the end: an empty last line", "a\r\nb\r\n\r\n", "2",
       {"a\r\nb\r\n", "\r\n"}},
      {"empty lines count toward N", "\r\n\r\na\r\n\r\n", "2", {"\r\n\r\n", "a\r\n\r\n"}},
      {"LF-only file is one line", "1\n2\n3\n", "1", {"1\n2\n3\n\r\n"}},
      {"lone CR at the end is line text", "a\r", "5", {"a\r\r\n"}},
      {"CR before CR LF", "a\r\r\nb", "1", {"a\r\r\n", "b\r\n"}},
      {"0-byte file: one piece holding CR LF", "", "5", {"\r\n"}},
      {"only CR LF", "\r\n", "5", {"\r\n"}},
      {"NUL bytes kept", nul + nul, "1", {nul, nul}},
      {"GBK bytes kept", "\xb0\x7c\r\n\xd6\xd0", "1", {"\xb0\x7c\r\n", "\xd6\xd0\r\n"}},
      {"length read by the box rule: 2.9 is 2", NumberedLines(5), "2.9",
       {"1\r\n2\r\n", "3\r\n4\r\n", "5\r\n"}},
      {"length 12abc is 12", NumberedLines(13), "12abc",
       {NumberedLines(12), "13\r\n"}},
      {"full-width digits", NumberedLines(3), "\xef\xbc\x92", {"1\r\n2\r\n", "3\r\n"}},
      {"leading white space", NumberedLines(3), " \t3", {NumberedLines(3)}},
      {"largest length", NumberedLines(3), "2147483647", {NumberedLines(3)}},
  };
  for (const SplitCase& c : cases) {
    // A fresh folder for each case, so that no piece left by one case is read as another's.
    TempDir dir;
    WriteBytes(dir.File("A.txt"), c.input);
    HeadlessForm form;
    EXPECT_EQ(SplitA(dir, c.length, form), c.pieces) << c.name;
    EXPECT_EQ(form.status(), kDone) << c.name;
    // A.txt plus exactly one file per piece.
    EXPECT_EQ(ListDir(dir.path()).size(), c.pieces.size() + 1)
        << c.name << ": nothing else written, no temporary file left";
  }
}

TEST(SplitJobTest, RandomFilesAgainstModel) {
  // A fixed seed, so that a failing round repeats on every run.
  std::mt19937 gen(7);
  // "\r\n" appears twice so that line ends come often; a lone "\r" or "\n" must stay inside the
  // line it is part of.
  const std::vector<std::string> bits = {"a", "bc", "\r\n", "\r", "\n", "\r\n", "中"};
  for (int round = 0; round < 200; ++round) {
    std::string content;
    // From 0 to 39 bits, so some rounds split an empty file.
    const int parts = static_cast<int>(gen() % 40);
    for (int i = 0; i < parts; ++i) content += bits[gen() % bits.size()];
    // A piece length from 1 to 6 lines.
    const size_t n = 1 + gen() % 6;
    TempDir dir;
    WriteBytes(dir.File("A.txt"), content);
    HeadlessForm form;
    EXPECT_EQ(SplitA(dir, std::to_string(n), form), ModelPieces(content, n))
        << "round " << round;
  }
}

TEST(SplitJobTest, PiecesThatStraddleReadsAreByteExact) {
  // More than one read of the streaming reader, with lines of varied length
  // and no CR LF at the end.
  std::string content;
  std::mt19937 gen(11);
  // 37 << 20 is 38,797,312 bytes, which is enough to need more than one read.
  while (content.size() < (size_t{37} << 20)) {
    content.append(1 + gen() % 40, static_cast<char>('a' + gen() % 26));
    // About one line in 50 ends with a bare LF, which joins it to the next line.
    content += (gen() % 50 == 0) ? "\n" : "\r\n";
  }
  // Leaves the last line without CR LF, so the job has to add one at the very end.
  content += "tail";
  TempDir dir;
  WriteBytes(dir.File("A.txt"), content);
  HeadlessForm form;
  // 300007 lines to a piece, so that piece ends fall at varied byte offsets.
  const std::vector<std::string> pieces = SplitA(dir, "300007", form);
  const std::vector<std::string> model = ModelPieces(content, 300007);
  ASSERT_EQ(pieces.size(), model.size());
  for (size_t i = 0; i < model.size(); ++i) {
    // EXPECT_TRUE on == rather than EXPECT_EQ, so that a mismatch does not print megabytes of
    // content.
    EXPECT_TRUE(pieces[i] == model[i]) << "piece " << i + 1;
  }
}

TEST(SplitJobTest, ExistingPieceIsReplaced) {
  TempDir dir;
  WriteBytes(dir.File("A.txt"), "a\r\nb\r\n");
  // The old piece is longer than the new one, so a write that did not truncate would leave its
  // tail behind.
  WriteBytes(dir.File(PieceName(1)), "old content that is longer\r\n");
  HeadlessForm form;
  EXPECT_EQ(SplitA(dir, "1", form), (std::vector<std::string>{"a\r\n", "b\r\n"}));
}

TEST(SplitJobTest, OutputNamesKeepTheFileName) {
  TempDir dir;
  // "a.b.md" loses only its last extension, and "README", which has none, keeps its whole name.
  WriteBytes(dir.File("a.b.md"), "x");
  WriteBytes(dir.File("README"), "y");
  HeadlessForm form;
  // The box holds one path per line, separated by CR LF.
  form.SetBoxText(Box::编辑框分割, dir.File("a.b.md") + "\r\n" + dir.File("README"));
  EXPECT_TRUE(SplitJob(form).ok());
  EXPECT_EQ(ReadBytes(dir.File("a.b(分割1).txt")), "x\r\n");
  EXPECT_EQ(ReadBytes(dir.File("README(分割1).txt")), "y\r\n");
}

TEST(SplitJobTest, StatusTextsAndUnreadablePaths) {
  TempDir dir;
  WriteBytes(dir.File("A.txt"), "1\r\n2\r\n3\r\n");
  WriteBytes(dir.File("B.txt"), "b\r\n");
  // A folder with a text file's name: the path exists but cannot be read as a file.
  ASSERT_TRUE(MakeDir(dir.File("folder.txt")));
  const std::string a = dir.File("A.txt");
  const std::string b = dir.File("B.txt");
  const std::string gone = dir.File("gone.txt");
  const std::string folder = dir.File("folder.txt");
  HeadlessForm form;
  // An empty line of the box is an empty path.
  form.SetBoxText(Box::编辑框分割, a + "\r\n" + gone + "\r\n\r\n" + folder + "\r\n" + b);
  form.SetBoxText(Box::编辑框分割长度, "2");
  const JobResult result = SplitJob(form);
  // The missing file, the empty path and the folder each fail; each one gets "无法读取" right after
  // its "正在分割文件" line, and the run goes on to the next path.
  EXPECT_EQ(result.failed_files, 3);
  EXPECT_EQ(form.status_history(),
            (std::vector<std::string>{
                "正在分割文件 " + a,
                "正在分割文件 " + gone,
                "无法读取 " + gone,
                "正在分割文件 ",
                "无法读取 ",
                "正在分割文件 " + folder,
                "无法读取 " + folder,
                "正在分割文件 " + b,
                "所有文件分割完毕（有3个文件出错）",
            }));
  // Nothing was written for the unreadable paths, and B is B, not A again.
  EXPECT_EQ(ReadBytes(dir.File("B(分割1).txt")), "b\r\n");
  // ListDir is sorted, so this fixes both what was written and that nothing else was.
  EXPECT_EQ(ListDir(dir.path()),
            (std::vector<std::string>{"A(分割1).txt", "A(分割2).txt", "A.txt",
                                      "B(分割1).txt", "B.txt", "folder.txt"}));
}

TEST(SplitJobTest, EmptyListFinishesAtOnce) {
  TempDir dir;
  HeadlessForm form;
  form.SetBoxText(Box::编辑框分割, "");
  EXPECT_TRUE(SplitJob(form).ok());
  // An empty box is no path at all, so no "正在分割文件" line appears, unlike an empty line inside a
  // list of paths.
  EXPECT_EQ(form.status_history(), std::vector<std::string>{std::string(kDone)});
}

// All pieces of an input or none: a piece that cannot be written drops the
// pieces made before it, the earlier run's pieces stay as they were, and the
// next input is split.
TEST(SplitJobTest, AnUnwritablePieceDropsEveryPieceOfItsInput) {
  TempDir dir;
  WriteBytes(dir.File("A.txt"), NumberedLines(3));
  // Piece 1 from an earlier run, to show that it survives a failed split.
  WriteBytes(dir.File(PieceName(1)), "earlier run\r\n");
  // A folder at piece 2's name makes that piece impossible to write.
  ASSERT_TRUE(MakeDir(dir.File(PieceName(2))));
  WriteBytes(dir.File("B.txt"), "b\r\n");
  HeadlessForm form;
  form.SetBoxText(Box::编辑框分割, dir.File("A.txt") + "\r\n" + dir.File("B.txt"));
  form.SetBoxText(Box::编辑框分割长度, "1");
  EXPECT_EQ(SplitJob(form).failed_files, 1);
  // Still the earlier run's bytes, although the new piece 1 was cut before piece 2 failed.
  EXPECT_EQ(ReadBytes(dir.File(PieceName(1))), "earlier run\r\n");
  // Piece 3 never appears, even though its line comes after the failure.
  EXPECT_FALSE(Exists(dir.File(PieceName(3))));
  EXPECT_EQ(ReadBytes(dir.File("B(分割1).txt")), "b\r\n");
  const std::vector<std::string> history = form.status_history();
  // Four lines: splitting A, the write failure, splitting B, and the final status.
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[1], "无法写入 " + dir.File(PieceName(2)));
  EXPECT_EQ(history[3], "所有文件分割完毕（有1个文件出错）");
  // A.txt, B.txt, B's piece, the old piece 1 and the folder at piece 2.
  EXPECT_EQ(ListDir(dir.path()).size(), 5u) << "no temporary file left";
}

// The system's files, letting a job hold only three outputs open.
class FewHeldOutputs : public testing::SystemFilesBut {
 public:
  // Low enough that one of the tested inputs fits, one is one piece over, and one is far over.
  size_t HeldOutputLimit() override { return 3; }
};

// Pieces beyond the outputs a job may hold open are spilled and copied out at
// the end, byte for byte, at every boundary of the held ones.
TEST(SplitJobTest, PiecesBeyondTheOpenLimitComeOutWhole) {
  FewHeldOutputs files;
  ScopedFileSystem use(files);
  // 2 and 3 pieces fit within the limit, 4 is one past it, and 11 is well past it.
  for (const int lines : {2, 3, 4, 11}) {
    SCOPED_TRACE(lines);
    TempDir dir;
    std::string text = NumberedLines(lines);
    // Drops the final CR LF, so the last piece's CR LF has to come from the job.
    text.resize(text.size() - 2);  // the last line gains its CR LF
    WriteBytes(dir.File("A.txt"), text);
    HeadlessForm form;
    form.SetBoxText(Box::编辑框分割, dir.File("A.txt"));
    form.SetBoxText(Box::编辑框分割长度, "1");
    EXPECT_EQ(SplitJob(form).failed_files, 0);
    // One file per piece plus A.txt: no spill file is left.
    EXPECT_EQ(ListDir(dir.path()).size(), static_cast<size_t>(lines) + 1);
    for (int k = 1; k <= lines; ++k) {
      EXPECT_EQ(ReadBytes(dir.File(PieceName(k))), std::to_string(k) + "\r\n");
    }
  }
}

TEST(SplitJobTest, RefusedLengths) {
  const std::vector<std::string> refused = {
      "0", "-3", "abc", "", "   ", "0.5", "-0.5", "2147483648", "99999999999",
      "99999999999999999999999", "4294967301",  // 2^32 + 5 must not wrap to 5
      "\xef\xbc\x8d" "5",                       // full-width minus
  };
  for (const std::string& length : refused) {
    TempDir dir;
    WriteBytes(dir.File("A.txt"), "a\r\n");
    HeadlessForm form;
    form.SetBoxText(Box::编辑框分割, dir.File("A.txt"));
    form.SetBoxText(Box::编辑框分割长度, length);
    std::string refusal;
    EXPECT_EQ(ClickStartButton(form, JobKind::kSplit, &refusal), ClickOutcome::kRefused)
        << "'" << length << "'";
    EXPECT_EQ(refusal, "分割长度必须是大于0的整数");
    // A refused click leaves the status untouched.
    EXPECT_EQ(form.status_history(), std::vector<std::string>{}) << "nothing shown";

    // A run that starts anyway (the box changed after the click) cuts nothing.
    EXPECT_FALSE(SplitJob(form).ok());
    EXPECT_EQ(form.status(), "分割长度必须是大于0的整数");
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"A.txt"}) << "'" << length << "'";
  }
  // These lengths are accepted, as in the table above.
  for (const std::string length : {"1", "5000", "５０００", "2.9", "12abc", "2147483647"}) {
    HeadlessForm form;
    form.SetBoxText(Box::编辑框分割长度, length);
    // nullopt means the length passes the check.
    EXPECT_EQ(CheckSplitLength(form), std::nullopt) << length;
  }
}

TEST(SplitJobTest, HintShownMeansNothingHappensWhateverTheLength) {
  HeadlessForm form;  // the file box shows its hint
  form.SetBoxText(Box::编辑框分割长度, "0");
  std::string refusal;
  // While the file box shows its hint, the click stops there, so even a length of 0 gives no
  // refusal text.
  EXPECT_EQ(ClickStartButton(form, JobKind::kSplit, &refusal), ClickOutcome::kHintShown);
  EXPECT_EQ(refusal, "");
}

TEST(SplitJobTest, CommandLine) {
  TempDir dir;
  // 5001 lines, so the default length of 5000 gives exactly two pieces.
  WriteBytes(dir.File("A.txt"), NumberedLines(5001));
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string stderr_text;
  };
  // Exit 2 when the length is refused before any file is touched, 1 when some file failed, 0
  // otherwise.
  const std::vector<Case> cases = {
      {{"split", "-n", "0", "A.txt"}, 2, "分割长度必须是大于0的整数\n"},
      {{"split", "-n", "abc", "A.txt"}, 2, "分割长度必须是大于0的整数\n"},
      {{"split", "-n", "2147483648", "A.txt"}, 2, "分割长度必须是大于0的整数\n"},
      {{"split", "-n", "99999999999", "A.txt"}, 2, "分割长度必须是大于0的整数\n"},
      {{"split", "missing.txt"}, 1,
       "正在分割文件 missing.txt\n无法读取 missing.txt\n"
       "quarnel-cli: missing.txt: No such file or directory\n"
       "所有文件分割完毕（有1个文件出错）\n"},
      {{"split", "A.txt"}, 0, "正在分割文件 A.txt\n所有文件分割完毕\n"},
  };
  for (const Case& c : cases) {
    // All cases run in the same folder; only the last one cuts pieces, and those are checked after
    // the loop.
    const auto run = RunCli(c.args, dir.path());
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args.back();
    EXPECT_EQ(run.stderr_text, c.stderr_text) << c.args.back();
  }
  // The default length is the box's initial 5000.
  EXPECT_EQ(ReadBytes(dir.File(PieceName(1))), NumberedLines(5000));
  EXPECT_EQ(ReadBytes(dir.File(PieceName(2))), "5001\r\n");
  EXPECT_FALSE(Exists(dir.File(PieceName(3))));

  // The full-width "２" reads as 2.
  const auto run = RunCli({"split", "-n", "２", "A.txt"}, dir.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ReadBytes(dir.File(PieceName(2501))), "5001\r\n");
}

}  // namespace
}  // namespace quarnel
