/*
 * Checks the export job. It reads each file named in the list box, cuts every line into fields at
 * the import separator, and writes the fields named by the order box, joined by the export
 * separator, to a sibling output file with CR LF line ends. Fixed tables pin down each rule one
 * case at a time. Seeded random files and hand-built files are compared against ModelExport, a
 * slow restatement of the same rules built on SplitLines and SplitFormText. Further tests cover
 * memory on huge lines, refusal of bad orders at the click, the fast field cutter CutFields, the
 * UTF-8 to GBK conversion and the command line.
 */
#include "jobs/format_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/form_state.h"
#include "core/text.h"
#include "jobs/registry.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing::Exists;
using testing::ListDir;
using testing::ReadBytes;
using testing::RunCli;
using testing::TempDir;
using testing::WriteBytes;

// This is the final status only when no file failed. The CommandLine test shows the same text with
// a failure count appended.
constexpr std::string_view kDone = "全部替换完成";

// An empty out_sep means the import separator is reused between output fields, as ModelExport
// does.
struct ExportCase {
  const char* name;
  std::string input;
  std::string order;
  std::string output;
  std::string in_sep = "|";
  std::string out_sep = "";
};

// Exports dir/A.txt; gives A(替换后).txt.
std::string ExportA(const TempDir& dir, const ExportCase& c, HeadlessForm& form) {
  // The job's result is not checked here. Callers check the status or compare the returned bytes.
  WriteBytes(dir.File("A.txt"), c.input);
  form.SetBoxText(Box::编辑框被替换文件, dir.File("A.txt") + "\r\n");
  form.SetBoxText(Box::编辑框参数导出顺序, c.order);
  form.SetBoxText(Box::编辑框导入分隔符, c.in_sep);
  form.SetBoxText(Box::编辑框导出分隔符, c.out_sep);
  FormatExportJob(form);
  return ReadBytes(dir.File("A(替换后).txt"));
}

TEST(FormatExportJobTest, Table) {
  const std::string zhong = "中";             // E4 B8 AD in UTF-8
  const std::string gbk_bar = "\xb0\x7c";     // a GBK character ending in '|'
  const std::string gbk_comma = "\xa3\xac";   // ， in GBK
  const std::string nul("n\0l", 3);
  // Cases use the '|' import separator and an empty export separator unless they list more. For
  // example, a blank import separator keeps "a|b" as the single field 1, so order 1,1 writes it
  // twice with nothing between.
  const std::vector<ExportCase> cases = {
      // The worked examples, each line ending in CR LF.
      {"3,1", "a|b|c", "3,1", "c|a\r\n"},
      {"a field named twice", "x|y", "2,2", "y|y\r\n"},
      {"absent field gives neither field nor separator", "a|b", "1,5,2", "a|b\r\n"},
      {"empty field", "a||c", "2,3", "|c\r\n"},
      {"leading separator gives an empty field 1", "|a", "2", "a\r\n"},
      {"trailing separator adds no field", "a|b|", "1,2", "a|b\r\n"},
      {"trailing comma adds no position", "a|b", "1,2,", "a|b\r\n"},
      {"leading comma: an empty entry is 0", "a|b", ",2", "b\r\n"},
      {"export separator", "a|b", "2,1", "b;a\r\n", "|", ";"},
      {"blank import separator: the line is one field", "a|b", "1,1", "a|ba|b\r\n", ""},
      {"multi-character separator cuts at the whole sequence", "a||b|c||d", "2,3,1",
       "b|c||d||a\r\n", "||"},
      {"multi-character export separator", "a|b|c", "3,2,1", "c<->b<->a\r\n", "|", "<->"},
      // One line out per line in.
      {"last position absent: line still ends", "a|b", "1,5", "a\r\n"},
      {"last position 0: no separator left after the last field", "a|b", "1,0", "a\r\n"},
      {"nothing contributed gives an empty line", "a|b\r\nc|d", "7", "\r\n\r\n"},
      {"empty line", "a|b\r\n\r\nc|d\r\n", "2,1", "b|a\r\n\r\nd|c\r\n"},
      {"0-byte file is one empty line", "", "1", "\r\n"},
      {"only zero entries", "a|b", "0,00,", "\r\n"},
      {"leading zeros", "a|b|c", "003,01", "c|a\r\n"},
      {"entry beyond 32 bits does not wrap", "a|b", "4294967297,2", "b\r\n"},
      {"entry beyond 64 bits does not wrap", "a|b", "18446744073709551617,1", "a\r\n"},
      {"entry of many digits", "a|b", "1,99999999999999999999999999999999999", "a\r\n"},
      {"fields of lines that differ in count", "a\r\nb|c|d\r\n|", "3,1", "a\r\nd|b\r\n\r\n"},
      {"no CR LF at the end", "a|b\r\nc|d", "2", "b\r\nd\r\n"},
      {"LF alone is line text", "a\n|b", "2,1", "b|a\n\r\n"},
      {"NUL is an ordinary byte", nul + "|x", "2,1", "x|" + nul + "\r\n"},
      // The file's own encoding decides where a character starts.
      {"UTF-8 file: separator after a CJK character cuts", zhong + "|x", "2,1",
       "x|" + zhong + "\r\n"},
      {"GBK file: a second byte '|' never cuts", gbk_bar + "|x|y" + gbk_bar, "3,1,2",
       "y" + gbk_bar + "|" + gbk_bar + "|x\r\n"},
      {"GBK file: the same UTF-8 bytes are stepped by two", zhong + "|x\r\n" + gbk_bar,
       "2,1", zhong + "|x\r\n" + gbk_bar + "\r\n"},
      {"UTF-8 file with Chinese separators", "甲，乙，丙\r\n丁，，戊", "3,1,2",
       "丙；甲；乙\r\n戊；丁；\r\n", "，", "；"},
      {"GBK file with Chinese separators typed in UTF-8", "a" + gbk_comma + "b" + gbk_bar,
       "2,1", "b" + gbk_bar + gbk_comma + "a\r\n", "，"},
      {"GBK file: export separator converted too", gbk_bar + "|b", "2,1",
       "b\xa3\xbb" + gbk_bar + "\r\n", "|", "；"},
      {"GBK file: separator GBK lacks never cuts", gbk_bar + "😀b", "1,2",
       gbk_bar + "😀b\r\n", "😀"},
  };
  // Each case gets its own directory and form, so no status text or output file carries over from
  // the previous case.
  for (const ExportCase& c : cases) {
    TempDir dir;
    HeadlessForm form;
    EXPECT_EQ(ExportA(dir, c, form), c.output) << c.name;
    EXPECT_EQ(form.status(), kDone) << c.name;
    // Exactly two names must remain, meaning the job leaves no scratch file next to its output.
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"A(替换后).txt", "A.txt"}))
        << c.name << ": no temporary file left";
  }
}

// The output a file must give, from the cutting rules themselves.
std::string ModelExport(const std::string& content, const std::string& order,
                        const std::string& in_sep_typed, const std::string& out_sep_typed) {
  // The encoding is judged from the whole content. A single invalid byte anywhere makes the entire
  // file GBK.
  const Encoding enc = IsValidUtf8(content) ? Encoding::kUtf8 : Encoding::kGbk;
  const std::string out_typed = out_sep_typed.empty() ? in_sep_typed : out_sep_typed;
  // value() throws when a separator has no GBK form. The callers only pass such separators with
  // UTF-8 content.
  const std::string in_sep = enc == Encoding::kGbk ? Utf8ToGbk(in_sep_typed).value() : in_sep_typed;
  const std::string out_sep = enc == Encoding::kGbk ? Utf8ToGbk(out_typed).value() : out_typed;
  std::string output;
  for (std::string_view line : SplitLines(content)) {
    const std::vector<std::string_view> fields = SplitFormText(line, in_sep, enc);
    bool first = true;
    for (std::string_view entry : SplitFormText(order, ",")) {
      // An empty entry counts as 0. stoull throws past 64 bits, so the model is only given orders
      // whose entries fit, while the table shows the job taking longer ones.
      const size_t v = entry.empty() ? 0 : std::stoull(std::string(entry));
      // Entries of 0, or beyond the line's field count, add neither a field nor a separator. For
      // example, order 1,5,2 on a|b skips 5 and gives a|b.
      if (v == 0 || v > fields.size()) continue;
      if (!first) output += out_sep;
      first = false;
      output += fields[v - 1];
    }
    // Every input line gives exactly one output line, even when no entry contributed a field.
    output += "\r\n";
  }
  return output;
}

TEST(FormatExportJobTest, RandomFilesAgainstModel) {
  // A fixed seed makes each round reproducible, so a failure can be rerun at the round number it
  // reports.
  std::mt19937 gen(17);
  // Pieces that make UTF-8 files, and pieces that make GBK files: runs of
  // double-byte characters of either length around a separator, across the
  // 64-byte steps of the sweep.
  const std::vector<std::string> utf8_bits = {"a", "|", "||", ",", "中", "，", "\r\n", "\r", "\n", "x|", "\r\n\r\n"};
  const std::vector<std::string> gbk_bits = {"a", "|", "||", ",", "\xb0\x7c", "\xd6\xd0", "\xa3\xac",
                                             "\x81", "\xfe\xfe\xfe", "\r\n", "\r", "\n", "\x81\r\n"};
  const std::vector<std::string> seps = {"|", ",", "||", "，", ""};
  const std::vector<std::string> orders = {"1", "3,1", "2,2", "1,2,3,4,5", ",9,2", "0", "4,1,1"};
  for (int round = 0; round < 400; ++round) {
    // Even rounds build from pieces that are valid UTF-8. Odd rounds include lone high bytes, so
    // their content is usually not UTF-8 and is cut as GBK.
    const std::vector<std::string>& bits = round % 2 == 0 ? utf8_bits : gbk_bits;
    std::string content;
    const int parts = static_cast<int>(gen() % 120);
    for (int i = 0; i < parts; ++i) {
      const std::string& bit = bits[gen() % bits.size()];
      // About one piece in eight repeats up to 70 times. This gives runs long enough to cross the
      // 64-byte steps.
      const int repeat = gen() % 8 == 0 ? static_cast<int>(1 + gen() % 70) : 1;
      for (int r = 0; r < repeat; ++r) content += bit;
    }
    ExportCase c{"random", content, orders[gen() % orders.size()], "",
                 seps[gen() % seps.size()], gen() % 3 == 0 ? ";" : ""};
    const std::string want = ModelExport(c.input, c.order, c.in_sep, c.out_sep);
    TempDir dir;
    HeadlessForm form;
    // ASSERT ends the test at the first mismatching round instead of reporting every later one.
    ASSERT_EQ(ExportA(dir, c, form), want)
        << "round " << round << " sep '" << c.in_sep << "' order " << c.order;
  }
}

TEST(FormatExportJobTest, OrdersOfRepeatsZerosAndFarFieldsAgainstModel) {
  // Lines of every field count up to past the largest number picked, some
  // longer than the sweep's 64-byte step.
  std::string utf8 = "a|b|c|d|e|f\r\n\r\nx\r\n|\r\n||\r\n1|2|3|\r\n中|文|，|x\r\n";
  // The long line reaches 45 named fields, with an extra empty field after every seventh. So
  // entries such as 40 and 41 hit real fields on this line and are absent on the others.
  for (int i = 1; i <= 45; ++i) utf8 += "f" + std::to_string(i) + (i % 7 == 0 ? "||" : "|");
  utf8 += "\r\n甲，乙，，丙\r\np|q|r";
  std::string gbk = "\xb0\x7c|\xd6\xd0|x\r\n\xa3\xac|\xb0\x7c\xb0\x7c||y\r\n";
  for (int i = 1; i <= 45; ++i) gbk += "\xd6\xd0" + std::to_string(i) + "|";
  // A file of one chunk large enough to be shared with the helper thread.
  std::string large;
  // This grows past 2 MiB. Line i holds i % 11 numbers joined by '|'; for example, i = 3 gives
  // 3|4|5, and i = 11 gives an empty line.
  for (int i = 0; large.size() < (size_t{2} << 20); ++i) {
    for (int f = 0; f < i % 11; ++f) large += (f == 0 ? "" : "|") + std::to_string(i + f);
    large += "\r\n";
  }
  const std::vector<std::string> contents = {utf8, gbk, large};
  // "\xe4\xb8", the start of 中, is not UTF-8 by itself: cut by stepping
  // characters.
  const std::vector<std::string> seps = {"|", "||", "，", "", "\xe4\xb8"};
  const std::vector<std::string> orders = {
      "2,2,2", "3,1,3,1", "5,0,1,0,5", "0,7,0", "9,8,7,6,5,4,3,2,1",
      "1,99999999999,1", "40,2,41,1,40", ",,3,", "6,2,99999999999,2,0,6,1"};
  for (const std::string& content : contents) {
    for (const std::string& sep : seps) {
      // A separator with no GBK form is paired only with UTF-8 content, because ModelExport would
      // throw converting it for a GBK file.
      if (!Utf8ToGbk(sep).has_value() && !IsValidUtf8(content)) continue;
      for (const std::string& order : orders) {
        ExportCase c{"model", content, order, "", sep};
        TempDir dir;
        HeadlessForm form;
        // ASSERT_TRUE on == is used instead of ASSERT_EQ, so a mismatch does not print both
        // multi-megabyte outputs.
        ASSERT_TRUE(ExportA(dir, c, form) == ModelExport(content, order, sep, ""))
            << "content " << content.substr(0, 20) << " sep '" << sep << "' order " << order;
      }
    }
  }
}

TEST(FormatExportJobTest, FileThatStopsBeingUtf8LateIsCutByTheGbkRule) {
  // Many MB of valid UTF-8, then one GBK line: the whole file is GBK, so the
  // '|' after 中 is the second byte of a GBK character everywhere.
  std::string content;
  while (content.size() < (size_t{20} << 20)) content += "中|x\r\n";
  content += "\xb0\x7c|y\r\n";
  TempDir dir;
  HeadlessForm form;
  ExportCase c{"late GBK", content, "2,1", ""};
  const std::string out = ExportA(dir, c, form);
  std::string expected;
  while (expected.size() < (size_t{20} << 20)) expected += "中|x\r\n";
  expected += "y|\xb0\x7c\r\n";
  EXPECT_TRUE(out == expected);
  // Only the input and its output remain.
  EXPECT_EQ(ListDir(dir.path()).size(), 2u) << "no temporary file left";
}

TEST(FormatExportJobTest, LargeUtf8FileIsByteExact) {
  std::string content;
  std::string expected;
  for (int i = 0; content.size() < (size_t{40} << 20); ++i) {
    const std::string n = std::to_string(i);
    content += n + "|名" + n + "|" + (i % 3 == 0 ? "" : "c") + "\r\n";
    expected += (i % 3 == 0 ? "" : "c|") + n + "\r\n";
  }
  TempDir dir;
  HeadlessForm form;
  ExportCase c{"large", content, "3,1", ""};
  EXPECT_TRUE(ExportA(dir, c, form) == expected);
}

TEST(FormatExportJobTest, MemoryDoesNotGrowWithTheFieldsOfALine) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
#endif
  // 16M empty fields between b and c, and an order that names a field past
  // them all: keeping a view of every field would take 256 MiB and more.
  // The limit leaves room for the line itself a few times over.
  constexpr size_t kSeparators = size_t{1} << 24;
  // RunCli runs the export under this memory limit, so the job fails the test if it holds one view
  // per field.
  constexpr uint64_t kLimit = uint64_t{384} << 20;
  // The separators are taken by copy, since each is concatenated into the line below.
  for (const std::string sep : {"|", "，"}) {  // the sweep, and the cut line by line
    std::string line = "a" + sep + "b";
    // Reserving the full size up front keeps the test's own string from reallocating while it
    // grows.
    line.reserve(line.size() + (kSeparators + 1) * sep.size() + 16);
    for (size_t i = 0; i < kSeparators; ++i) line += sep;
    line += "c\r\nd" + sep + "e";
    // a is field 1 and b is field 2. The kSeparators separators after b leave kSeparators - 1
    // empty fields, so c is field kSeparators + 2.
    const std::string far = std::to_string(kSeparators + 2);  // c
    TempDir dir;
    WriteBytes(dir.File("A.txt"), line);
    const auto run = RunCli(
        {"export", "--order", "99999999999," + far + ",2,1", "--in-sep", sep, "A.txt"},
        dir.path(), kLimit);
    EXPECT_EQ(run.exit_code, 0) << sep;
    EXPECT_EQ(run.stderr_text, "正在替换 A.txt\n全部替换完成\n") << sep;
    const std::string out = dir.File("A(替换后).txt");
    // If the run wrote nothing, the output compares as empty instead of reading a missing file.
    EXPECT_EQ(Exists(out) ? ReadBytes(out) : "", "c" + sep + "b" + sep + "a\r\ne" + sep + "d\r\n")
        << sep;
  }
}

TEST(FormatExportJobTest, EmptyListFinishesAtOnce) {
  HeadlessForm form;
  form.SetBoxText(Box::编辑框被替换文件, "");
  form.SetBoxText(Box::编辑框参数导出顺序, "1");
  EXPECT_TRUE(FormatExportJob(form).ok());
  // With no files listed, only the final status is shown, with no per-file line before it.
  EXPECT_EQ(form.status_history(), std::vector<std::string>{std::string(kDone)});
}

TEST(FormatExportJobTest, RefusalsAtTheClick) {
  struct Case {
    std::string order;
    std::string refusal;  // empty: accepted
  };
  const std::string illegal = "参数导出顺序设置包含非法字符";
  const std::string empty = "参数导出顺序设置不能为空";
  // Any character besides ASCII digits and commas is refused, including spaces, full-width digits,
  // minus, CR LF and NUL. A lone comma, 0 and an entry too big for 64 bits are all accepted.
  const std::vector<Case> cases = {
      {"1, 2", illegal}, {"１,２", illegal}, {"-1", illegal}, {"a", illegal},
      {"1;2", illegal},  {" ", illegal},     {"1\r\n", illegal},
      {std::string("1\0", 2), illegal},      {"", empty},
      {"3,1", ""},       {",", ""},          {"0", ""},
      {"99999999999999999999999", ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteBytes(dir.File("A.txt"), "a|b");
    HeadlessForm form;
    form.SetBoxText(Box::编辑框被替换文件, dir.File("A.txt") + "\r\n");
    form.SetBoxText(Box::编辑框参数导出顺序, c.order);
    // An accepted order gives nullopt, which value_or turns into the empty string the accepted
    // cases expect.
    const std::optional<std::string> refusal = CheckExportOrder(form);
    EXPECT_EQ(refusal.value_or(""), c.refusal) << "'" << c.order << "'";
    if (c.refusal.empty()) continue;
    std::string shown;
    // A refused click shows the refusal through shown and starts nothing, so the status history
    // stays empty.
    EXPECT_EQ(ClickStartButton(form, JobKind::kExport, &shown), ClickOutcome::kRefused);
    EXPECT_EQ(shown, c.refusal);
    EXPECT_EQ(form.status_history(), std::vector<std::string>{}) << "nothing shown";
    // A run that starts anyway (the box changed after the click) writes
    // nothing and says why.
    EXPECT_FALSE(FormatExportJob(form).ok());
    EXPECT_EQ(form.status(), c.refusal);
    // Only the input remains, with no output or scratch file.
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"A.txt"});
  }
}

TEST(FormatExportJobTest, HintShownMeansNothingHappensWhateverTheOrder) {
  for (const std::string order : {"", "x"}) {
    HeadlessForm form;  // the list box shows its hint
    form.SetBoxText(Box::编辑框参数导出顺序, order);
    std::string refusal;
    // While the hint is shown, the click ends without reporting the order. So neither the empty
    // order nor an illegal one gives refusal text.
    EXPECT_EQ(ClickStartButton(form, JobKind::kExport, &refusal), ClickOutcome::kHintShown);
    EXPECT_EQ(refusal, "");
  }
}

// The job's fast cut against the form-text rule it must follow.
TEST(CutFieldsTest, AgreesWithSplitFormText) {
  std::mt19937 gen(3);
  const std::vector<std::string> utf8_bits = {"a", "|", "||", "中", "，", "x|", "\xc3\xa9", " ", "\x7f"};
  const std::vector<std::string> seps = {"|", "||", "，", "|中", "a"};
  // The same vector is passed every round, so fields left over from a longer earlier round would
  // show up as a mismatch.
  std::vector<std::string_view> fields;
  for (int round = 0; round < 20000; ++round) {
    const Encoding enc = round % 2 == 0 ? Encoding::kUtf8 : Encoding::kGbk;
    std::string line;
    const int parts = static_cast<int>(gen() % 24);
    for (int i = 0; i < parts; ++i) {
      if (enc == Encoding::kUtf8) {
        line += utf8_bits[gen() % utf8_bits.size()];
      } else {
        // Any bytes, '|' and high bytes often.
        const unsigned r = gen() % 6;
        // GBK rounds use arbitrary bytes, so a line may be malformed in either encoding, and both
        // cutters must still agree.
        line += r == 0 ? '|' : r == 1 ? static_cast<char>(0x80 + gen() % 128)
                                       : static_cast<char>(0x20 + gen() % 96);
      }
    }
    std::string sep = seps[gen() % seps.size()];
    // The separator is converted because the line's bytes are GBK. Every separator in the list has
    // a GBK form, so value() holds.
    if (enc == Encoding::kGbk) sep = Utf8ToGbk(sep).value();
    const std::vector<std::string_view> all = SplitFormText(line, sep, enc);
    const size_t limit = 1 + gen() % 6;
    CutFields(line, sep, enc, limit, fields);
    // min covers lines that have fewer fields than the limit.
    const std::vector<std::string_view> want(all.begin(),
                                              all.begin() + std::min(limit, all.size()));
    ASSERT_EQ(fields, want) << "round " << round << " line '" << line << "' sep '" << sep << "'";
  }
}

TEST(Utf8ToGbkTest, ConvertsWhatGbkHas) {
  EXPECT_EQ(Utf8ToGbk("|"), "|");
  EXPECT_EQ(Utf8ToGbk(""), "");
  EXPECT_EQ(Utf8ToGbk("，中|"), "\xa3\xac\xd6\xd0|");
  // A character GBK lacks gives nullopt rather than a substitute, which is how a GBK file comes to
  // have no cut at such a separator.
  EXPECT_EQ(Utf8ToGbk("😀"), std::nullopt);
  EXPECT_EQ(Utf8ToGbk("\xff"), std::nullopt);  // not UTF-8 at all
}

TEST(FormatExportJobTest, CommandLine) {
  TempDir dir;
  WriteBytes(dir.File("A.txt"), "a|b|c\r\nd|e|f\r\n");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string stderr_text;
    std::string output;  // of A(替换后).txt when the run wrote one
  };
  // An illegal or empty order exits with 2 and writes nothing. A file that fails exits with 1, and
  // stderr gets the operating system's reason between the statuses. An export separator may
  // contain a space even though the order may not.
  const std::vector<Case> cases = {
      {{"export", "--order", "1, 2", "A.txt"}, 2, "参数导出顺序设置包含非法字符\n", ""},
      {{"export", "--order", "１", "A.txt"}, 2, "参数导出顺序设置包含非法字符\n", ""},
      {{"export", "--order=", "A.txt"}, 2, "参数导出顺序设置不能为空\n", ""},
      {{"export", "--order", "3,1", "missing.txt"}, 1,
       "正在替换 missing.txt\n无法读取 missing.txt\n"
       "quarnel-cli: missing.txt: No such file or directory\n"
       "全部替换完成（有1个文件出错）\n", ""},
      {{"export", "--order", "3,1", "A.txt"}, 0, "正在替换 A.txt\n全部替换完成\n",
       "c|a\r\nf|d\r\n"},
      {{"export", "--order", "2,1", "--out-sep", ", ", "A.txt"}, 0,
       "正在替换 A.txt\n全部替换完成\n", "b, a\r\ne, d\r\n"},
      {{"export", "--order", "1", "--in-sep", "", "A.txt"}, 0,
       "正在替换 A.txt\n全部替换完成\n", "a|b|c\r\nd|e|f\r\n"},
  };
  for (const Case& c : cases) {
    // The output is removed before each case, so a case that must write nothing is not fooled by
    // an earlier case's file.
    std::filesystem::remove(testing::FsPath(dir.File("A(替换后).txt")));
    const auto run = RunCli(c.args, dir.path());
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args[2];
    EXPECT_EQ(run.stderr_text, c.stderr_text) << c.args[2];
    if (c.output.empty()) {
      EXPECT_FALSE(Exists(dir.File("A(替换后).txt"))) << c.args[2];
    } else {
      EXPECT_EQ(ReadBytes(dir.File("A(替换后).txt")), c.output) << c.args[2];
    }
  }
}

}  // namespace
}  // namespace quarnel
