// The filter and remove-sent jobs: the same engine with opposite tests, so
// most tests run for both.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/form_state.h"
#include "core/memory_budget.h"
#include "core/platform/file_system.h"
#include "core/progress.h"
#include "jobs/filter.h"
#include "jobs/registry.h"
#include "jobs/remove_sent.h"
#include "tests/filter_test.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using namespace std::string_literals;
using testing::ListDir;
using testing::MakeDir;
using testing::ReadBytes;
using testing::RunCli;
using testing::ScopedCwd;
using testing::TempDir;
using testing::WriteBytes;

using Files = std::map<std::string, std::string>;  // name -> bytes

// Option sets every table runs under: the defaults, and pieces and parts so
// small that every line boundary is a piece or part boundary somewhere.
std::vector<SieveOptions> OptionSets() {
  // The defaults come first, so each table is also checked with the options a real run uses; the
  // three small sets put line ends at many different offsets inside pieces and parts.
  return {SieveOptions{}, SieveOptions{1, 2, 1}, SieveOptions{5, 3, 1},
          SieveOptions{16, 4, 2}};
}

// Everything a run leaves to compare: the result, the whole status history, and the folder's
// contents afterwards.
struct JobRun {
  JobResult result;
  std::vector<std::string> statuses;
  Files folder;  // every file in the folder afterwards
};

// Runs the job in a fresh folder holding `files`, with list_path in the list
// box and `listed` in the files box.
JobRun RunJob(const JobUnderTest& job, const Files& files, const std::string& list_path,
           const std::vector<std::string>& listed, const SieveOptions& options = {}) {
  // Each run gets its own temporary folder made current, so relative names in the boxes resolve
  // there and no two runs share files.
  TempDir dir;
  ScopedCwd cwd(dir.path());
  for (const auto& [name, bytes] : files) WriteBytes(name, bytes);
  HeadlessForm form;
  form.SetBoxText(job.list_box, list_path);
  form.SetBoxText(job.files_box, Join(listed));
  JobRun run;
  run.result = job.run(form, options);
  run.statuses = form.status_history();
  // Every entry is read back, not just the expected outputs, so the tables catch stray or leftover
  // temporary files; a folder is recorded as <folder>, so a created folder also shows as a
  // difference.
  for (const std::string& name : ListDir(dir.path())) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(testing::FsPath(name), ec)) {
      run.folder[name] = ReadBytes(name);
    } else {
      run.folder[name] = "<folder>";
    }
  }
  return run;
}

// A table row: the bytes of L.txt, the other files, the names put in the files box in that order,
// and the outputs expected next to the unchanged inputs.
struct Case {
  const char* name;
  std::string list;  // bytes of L.txt
  Files files;
  std::vector<std::string> listed;
  Files outputs;
};

// Every case runs under each of the four option sets, each time in a fresh folder.
void RunTable(const JobUnderTest& job, const std::vector<Case>& cases) {
  for (const SieveOptions& options : OptionSets()) {
    for (const Case& c : cases) {
      Files files = c.files;
      // L.txt joins the files, so it is written, and it is also expected unchanged afterwards.
      files["L.txt"] = c.list;
      const JobRun run = RunJob(job, files, "L.txt", c.listed, options);
      const std::string where = std::string(c.name) + " (chunk " +
                                std::to_string(options.chunk_bytes) + ")";
      EXPECT_EQ(run.result.failed_files, 0) << where;
      // The last status must equal the final text exactly, so no failure count was appended.
      EXPECT_EQ(run.statuses.back(), job.final_text) << where;
      // Exactly the inputs and the outputs: nothing else written, no
      // temporary file left behind.
      Files expected = files;
      // An expected output overwrites a same-named input in the map; that is how the
      // replaced-output rows check that the older output is gone.
      for (const auto& [name, bytes] : c.outputs) expected[name] = bytes;
      EXPECT_EQ(run.folder, expected) << where;
    }
  }
}

// Filter keeps the lines that are in the list. Lines are cut only at CR LF; a lone CR or LF stays
// inside its line, and every kept line is written with CR LF. With list 1,2,3, B's 2,3,4,5 keeps 2
// and 3, and C's 1,3,4,5 keeps 1 and 3. An empty file or list is one empty line.
TEST(FilterJobTest, Table) {
  RunTable(kFilter, {
      {"example: B and C", "1\r\n2\r\n3\r\n",
       {{"B.txt", "2\r\n3\r\n4\r\n5\r\n"}, {"C.txt", "1\r\n3\r\n4\r\n5\r\n"}}, {"B.txt", "C.txt"},
       {{"B(筛选).txt", "2\r\n3\r\n"}, {"C(筛选).txt", "1\r\n3\r\n"}}},
      {"no shared line gives 0 bytes", "1\r\n2", {{"B.txt", "3\r\n4"}}, {"B.txt"},
       {{"B(筛选).txt", ""}}},
      {"the list itself keeps all its lines", "a\r\nb\r\na", {}, {"L.txt"},
       {{"L(筛选).txt", "a\r\nb\r\na\r\n"}}},
      {"case and trailing space differ", "Abc\r\nx",
       {{"B.txt", "abc\r\nAbc \r\nAbc\r\n x\r\nABC"}}, {"B.txt"}, {{"B(筛选).txt", "Abc\r\n"}}},
      {"repeated lines are kept", "2\r\n9", {{"B.txt", "2\r\n1\r\n2\r\n2"}}, {"B.txt"},
       {{"B(筛选).txt", "2\r\n2\r\n2\r\n"}}},
      {"empty list keeps the empty lines", "", {{"B.txt", "a\r\n\r\nb\r\n\r\n"}}, {"B.txt"},
       {{"B(筛选).txt", "\r\n\r\n"}}},
      {"0-byte file, list with an empty line", "a\r\n\r\nb", {{"E.txt", ""}}, {"E.txt"},
       {{"E(筛选).txt", "\r\n"}}},
      {"0-byte file, list without one", "a", {{"E.txt", ""}}, {"E.txt"}, {{"E(筛选).txt", ""}}},
      {"LF-only file is one line, kept whole", "1\n2\n3\n\r\nx", {{"B.txt", "1\n2\n3\n"}},
       {"B.txt"}, {{"B(筛选).txt", "1\n2\n3\n\r\n"}}},
      {"LF-only file is one line, dropped whole", "1\r\n2\r\n3", {{"B.txt", "1\n2\n3\n"}},
       {"B.txt"}, {{"B(筛选).txt", ""}}},
      {"last line without CR LF gains one", "x\r\ny", {{"B.txt", "y\r\nx"}}, {"B.txt"},
       {{"B(筛选).txt", "y\r\nx\r\n"}}},
      {"existing output is replaced", "a",
       {{"B.txt", "a\r\nb"}, {"B(筛选).txt", "an older and longer output\r\n"}}, {"B.txt"},
       {{"B(筛选).txt", "a\r\n"}}},
      {"output names keep the file name", "a",
       {{"B.md", "a"}, {"README", "a"}, {"a.b.txt", "b\r\na"}}, {"B.md", "README", "a.b.txt"},
       {{"B(筛选).txt", "a\r\n"}, {"README(筛选).txt", "a\r\n"}, {"a.b(筛选).txt", "a\r\n"}}},
      {"NUL bytes are ordinary bytes", "a\0b\r\n\0"s,
       {{"B.txt", "a\0b\r\na\0c\r\n\0\r\na\r\n\0\0"s}}, {"B.txt"},
       {{"B(筛选).txt", "a\0b\r\n\0\r\n"s}}},
      {"GBK bytes", "\xd6\xd0\xce\xc4\r\n\xb0\x7c",
       {{"B.txt", "\xd6\xd0\r\n\xb0\x7c\r\n\xd6\xd0\xce\xc4\r\n\xb0\x7c\x7c"}}, {"B.txt"},
       {{"B(筛选).txt", "\xb0\x7c\r\n\xd6\xd0\xce\xc4\r\n"}}},
      {"a lone CR belongs to its line", "a\r\r\nb", {{"B.txt", "a\r\r\na\r\nb\r"}}, {"B.txt"},
       {{"B(筛选).txt", "a\r\r\n"}}},
      {"same file listed twice", "a", {{"B.txt", "a\r\nb"}}, {"B.txt", "B.txt"},
       {{"B(筛选).txt", "a\r\n"}}},
      {"empty file list writes nothing", "a", {{"B.txt", "a"}}, {}, {}},
  });
}

// Remove-sent keeps the lines not in the list, the opposite test on the same cutting: with list
// 1,2,3, B's 2,3,4,5 gives 4 and 5. The empty list is one empty line, so it drops the empty lines,
// and a 0-byte input becomes a single CR LF.
TEST(RemoveSentJobTest, Table) {
  RunTable(kRemoveSent, {
      {"example: B and C", "1\r\n2\r\n3\r\n",
       {{"B.txt", "2\r\n3\r\n4\r\n5\r\n"}, {"C.txt", "1\r\n3\r\n6\r\n7\r\n"}}, {"B.txt", "C.txt"},
       {{"B(去掉已发).txt", "4\r\n5\r\n"}, {"C(去掉已发).txt", "6\r\n7\r\n"}}},
      {"all lines sent gives 0 bytes", "1\r\n2", {{"B.txt", "2\r\n1\r\n2"}}, {"B.txt"},
       {{"B(去掉已发).txt", ""}}},
      {"the list itself gives 0 bytes", "a\r\nb\r\na", {}, {"L.txt"},
       {{"L(去掉已发).txt", ""}}},
      {"case and trailing space stay", "Abc\r\nx",
       {{"B.txt", "abc\r\nAbc \r\nAbc\r\nx \r\nABC"}}, {"B.txt"},
       {{"B(去掉已发).txt", "abc\r\nAbc \r\nx \r\nABC\r\n"}}},
      {"repeated remaining lines are kept", "9", {{"B.txt", "2\r\n9\r\n2"}}, {"B.txt"},
       {{"B(去掉已发).txt", "2\r\n2\r\n"}}},
      {"empty list drops the empty lines", "", {{"B.txt", "a\r\n\r\nb\r\n\r\n"}}, {"B.txt"},
       {{"B(去掉已发).txt", "a\r\nb\r\n"}}},
      {"0-byte file is one empty line", "a", {{"E.txt", ""}}, {"E.txt"},
       {{"E(去掉已发).txt", "\r\n"}}},
      {"0-byte file, list with an empty line", "a\r\n\r\nb", {{"E.txt", ""}}, {"E.txt"},
       {{"E(去掉已发).txt", ""}}},
      {"LF-only file is one line, stays whole", "1\r\n2", {{"B.txt", "1\n2\n3\n"}}, {"B.txt"},
       {{"B(去掉已发).txt", "1\n2\n3\n\r\n"}}},
      {"LF-only file is one line, goes whole", "1\n2\n3\n", {{"B.txt", "1\n2\n3\n"}},
       {"B.txt"}, {{"B(去掉已发).txt", ""}}},
      {"last line without CR LF gets one", "x", {{"B.txt", "y\r\nz"}}, {"B.txt"},
       {{"B(去掉已发).txt", "y\r\nz\r\n"}}},
      {"existing output is replaced", "a",
       {{"B.txt", "a\r\nb"}, {"B(去掉已发).txt", "an older and longer output\r\n"}}, {"B.txt"},
       {{"B(去掉已发).txt", "b\r\n"}}},
      {"output names keep the file name", "x",
       {{"B.md", "a"}, {"README", "a"}, {"a.b.txt", "x\r\na"}}, {"B.md", "README", "a.b.txt"},
       {{"B(去掉已发).txt", "a\r\n"}, {"README(去掉已发).txt", "a\r\n"},
        {"a.b(去掉已发).txt", "a\r\n"}}},
      {"NUL bytes are ordinary bytes", "a\0b\r\n\0"s,
       {{"B.txt", "a\0b\r\na\0c\r\n\0\r\na\r\n\0\0"s}}, {"B.txt"},
       {{"B(去掉已发).txt", "a\0c\r\na\r\n\0\0\r\n"s}}},
      {"GBK bytes", "\xd6\xd0\xce\xc4\r\n\xb0\x7c",
       {{"B.txt", "\xd6\xd0\r\n\xb0\x7c\r\n\xd6\xd0\xce\xc4\r\n\xb0\x7c\x7c"}}, {"B.txt"},
       {{"B(去掉已发).txt", "\xd6\xd0\r\n\xb0\x7c\x7c\r\n"}}},
      {"a lone CR belongs to its line", "a\r\r\nb", {{"B.txt", "a\r\r\na\r\nb\r"}}, {"B.txt"},
       {{"B(去掉已发).txt", "a\r\nb\r\r\n"}}},
  });
}

// Each TEST_P below runs once for kFilter and once for kRemoveSent; JobName gives each run its
// name.
INSTANTIATE_TEST_SUITE_P(Jobs, BothJobsTest, ::testing::Values(&kFilter, &kRemoveSent),
                         JobName);

TEST_P(BothJobsTest, StatusTextsOfASuccessfulRun) {
  const JobUnderTest& job = *GetParam();
  const JobRun run = RunJob(job, {{"L.txt", "1"}, {"B.txt", "1\r\n2"}, {"C.txt", "2"}}, "L.txt",
                         {"B.txt", "C.txt"});
  // The filter shows a reading text and a sieving text for each input, while remove-sent shows one
  // text per input; both final texts end with a space.
  const std::vector<std::string> expected =
      job.kind == JobKind::kFilter
          ? std::vector<std::string>{"正在读取 L.txt", "正在读取 B.txt", "正在筛选 B.txt",
                                     "正在读取 C.txt", "正在筛选 C.txt", "所有文件筛选完成 "}
          : std::vector<std::string>{"正在读取 L.txt", "正在去已发 B.txt",
                                     "正在去已发 C.txt", "所有文件去掉已发完成 "};
  EXPECT_EQ(run.statuses, expected);
  EXPECT_TRUE(run.result.ok());
}

// A list that cannot be read would give wrong outputs (all empty, or every
// line sent again): the run stops before it writes anything.
TEST_P(BothJobsTest, UnreadableListStopsTheRunBeforeAnyOutput) {
  const JobUnderTest& job = *GetParam();
  // Three kinds of unreadable list: a missing file, a folder, and an empty name.
  for (const std::string list : {"missing.txt", "sub", ""}) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    ASSERT_TRUE(MakeDir("sub"));
    WriteBytes("B.txt", "1\r\n2");
    HeadlessForm form;
    form.SetBoxText(job.list_box, list);
    form.SetBoxText(job.files_box, "B.txt\r\n");
    // The list counts as one failed file. The history holds only the reading text and the failure,
    // and the folder keeps just B.txt and sub, so no output was begun.
    EXPECT_EQ(job.run(form, {}).failed_files, 1) << list;
    EXPECT_EQ(form.status_history(),
              (std::vector<std::string>{"正在读取 " + list, "无法读取 " + list}));
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"B.txt", "sub"})) << list;
  }
}

TEST_P(BothJobsTest, UnreadableListedFilesAreSkippedAndCounted) {
  const JobUnderTest& job = *GetParam();
  TempDir dir;
  ScopedCwd cwd(dir.path());
  ASSERT_TRUE(MakeDir("sub"));
  WriteBytes("L.txt", "1");
  WriteBytes("B.txt", "1\r\n2");
  WriteBytes("C.txt", "2\r\n1");
  HeadlessForm form;
  form.SetBoxText(job.list_box, "L.txt");
  // Five names, three of them unreadable: a missing file, the folder sub, and the empty name that
  // Join puts between sub and C.txt; B and C are still processed.
  form.SetBoxText(job.files_box, Join({"B.txt", "gone.txt", "sub", "", "C.txt"}));
  EXPECT_EQ(job.run(form, {}).failed_files, 3);
  const std::string kept_b = job.keeps_listed ? "1\r\n" : "2\r\n";
  EXPECT_EQ(ReadBytes("B"s + job.suffix), kept_b);
  EXPECT_EQ(ReadBytes("C"s + job.suffix), job.keeps_listed ? "1\r\n" : "2\r\n");
  // No output for what could not be read, and nothing reprocessed under
  // its name.
  EXPECT_EQ(ListDir(dir.path()),
            (std::vector<std::string>{"B"s + job.suffix, "B.txt", "C"s + job.suffix, "C.txt",
                                      "L.txt", "sub"}));
  const std::vector<std::string> history = form.status_history();
  std::vector<std::string> failures;
  for (const std::string& text : history) {
    if (text.rfind("无法", 0) == 0) failures.push_back(text);
  }
  EXPECT_EQ(failures,
            (std::vector<std::string>{"无法读取 gone.txt", "无法读取 sub", "无法读取 "}));
  // The number of failed files is appended to the final text.
  EXPECT_EQ(history.back(), std::string(job.final_text) + "（有3个文件出错）");
}

TEST_P(BothJobsTest, OutputMayReplaceTheListItWasMadeWith) {
  const JobUnderTest& job = *GetParam();
  // The list has B's output name, so processing B replaces the list itself.
  const std::string list = "B"s + job.suffix;
  const JobRun run = RunJob(job, {{list, "1\r\n3"}, {"B.txt", "1\r\n2\r\n3\r\n1"}}, list,
                         {"B.txt", list});
  EXPECT_TRUE(run.result.ok());
  // B's output replaced the list once the list was in memory, and the
  // list's own output was made from what the file held by then.
  const std::string from_b = job.keeps_listed ? "1\r\n3\r\n1\r\n" : "2\r\n";
  // With list 1,3, the filter keeps 1,3,1 of B and remove-sent keeps 2. Each of these lines passes
  // the same test again, so the output made from the replaced list equals B's output.
  EXPECT_EQ(run.folder.at(list), from_b);
  EXPECT_EQ(run.folder.at(list.substr(0, list.size() - 4) + job.suffix), from_b);
  // B.txt, the replaced list and the list's own output: three files, with no temporary left.
  EXPECT_EQ(run.folder.size(), 3u);
}

// The lines of file content as the jobs cut them.
std::vector<std::string> ModelLines(const std::string& data) {
  std::vector<std::string> lines;
  // A 0-byte input is one empty line, not none; this is what makes the empty-file rows keep or
  // drop a lone CR LF.
  if (data.empty()) return {""};
  size_t start = 0;
  while (start < data.size()) {
    const size_t crlf = data.find("\r\n", start);
    // With no further CR LF, the rest, which here is never empty, is the last line.
    if (crlf == std::string::npos) {
      lines.push_back(data.substr(start));
      break;
    }
    lines.push_back(data.substr(start, crlf - start));
    // When a CR LF ends the data exactly, start reaches size and the loop stops, adding no
    // trailing empty line.
    start = crlf + 2;
  }
  return lines;
}

// keep_listed chooses the test: true keeps the lines found in the list's set (filter), false keeps
// the others (remove-sent). Each kept line gets CR LF, so the output is empty exactly when no line
// passes.
std::string ModelOutput(const std::string& list, const std::string& input, bool keep_listed) {
  const std::vector<std::string> list_lines = ModelLines(list);
  const std::set<std::string> set(list_lines.begin(), list_lines.end());
  std::string out;
  for (const std::string& line : ModelLines(input)) {
    if ((set.count(line) > 0) == keep_listed) out += line + "\r\n";
  }
  return out;
}

TEST_P(BothJobsTest, AgreesWithAStdSetModelOnRandomFiles) {
  const JobUnderTest& job = *GetParam();
  // Fixed seeds, a different one for each job, make every failure repeatable.
  std::mt19937 gen(job.kind == JobKind::kFilter ? 3 : 4);
  // CR, LF, NUL and a high byte in the alphabet give lone CRs, lone LFs, CR LF pairs formed inside
  // a line's random bytes, and non-ASCII bytes.
  const char alphabet[] = {'1', '2', '\r', '\n', '\0', '\xb0'};
  auto random_text = [&](size_t max_lines) {
    std::string text;
    const size_t lines = gen() % (max_lines + 1);
    for (size_t i = 0; i < lines; ++i) {
      // Each line is 0 to 3 random bytes; the CR LF after the last line is added only half the
      // time.
      std::string line(gen() % 4, ' ');
      for (char& c : line) c = alphabet[gen() % sizeof alphabet];
      text += line;
      if (i + 1 < lines || gen() % 2) text += "\r\n";
    }
    return text;
  };
  std::vector<SieveOptions> options = OptionSets();
  // A fifth option set joins the four, and round % 5 cycles through all of them.
  options.push_back(SieveOptions{1000, 2, 100});
  for (int round = 0; round < 40; ++round) {
    const SieveOptions& opt = options[round % options.size()];
    Files files = {{"L.txt", random_text(30)}};
    std::vector<std::string> listed;
    const int count = 1 + static_cast<int>(gen() % 3);
    for (int i = 0; i < count; ++i) {
      const std::string name = "F" + std::to_string(i) + ".txt";
      // The last ten rounds use inputs of up to 3000 lines, so that they span many pieces under
      // the small option sets.
      files[name] = random_text(round < 30 ? 60 : 3000);
      listed.push_back(name);
    }
    const JobRun run = RunJob(job, files, "L.txt", listed, opt);
    ASSERT_TRUE(run.result.ok());
    for (const std::string& name : listed) {
      // Drops the four bytes of .txt, which every name here ends with, and appends the job's
      // suffix.
      const std::string out = name.substr(0, name.size() - 4) + job.suffix;
      ASSERT_EQ(run.folder.at(out), ModelOutput(files["L.txt"], files[name], job.keeps_listed))
          << "round " << round << ", " << name << ", list "
          << ::testing::PrintToString(files["L.txt"]) << ", input "
          << ::testing::PrintToString(files[name]);
    }
  }
}

// ---- Lists larger than the memory budget ------------------------------------

// What a set over this list takes, as the jobs reckon it.
uint64_t ListNeed(const std::string& list) {
  // Passes the list's bytes and its LF count plus one to SetMemory; that count is never fewer than
  // the lines the jobs cut. The budgets below are set relative to this figure.
  return SetMemory(list.size(), static_cast<uint64_t>(std::count(list.begin(), list.end(), '\n')) + 1);
}

// Runs the job under a memory budget, telling what the disk mode did.
JobRun RunWithBudget(const JobUnderTest& job, const Files& files, const std::vector<std::string>& listed,
                     uint64_t budget, SieveStats& stats, SieveOptions options = {}) {
  // The budget holds only for this run; stats is reset, so figures from an earlier run cannot leak
  // into the checks.
  ScopedMemoryBudget scoped(budget);
  stats = SieveStats();
  // options is taken by value, so setting stats here leaves the caller's copy untouched.
  options.stats = &stats;
  return RunJob(job, files, "L.txt", listed, options);
}

struct DiskCase {
  const char* name;
  std::string list;
  Files files;
  std::vector<std::string> listed;
};

std::vector<DiskCase> DiskCases() {
  // Longer than any reader's or partition's buffer under the budgets below,
  // with a lone CR and LF inside.
  std::string long_line(3000, 'x');
  // A lone CR at offset 1000 and a lone LF at 2000 in the 3000-byte line; neither may be taken for
  // a line end, even at a buffer edge.
  long_line[1000] = '\r';
  long_line[2000] = '\n';
  std::mt19937 gen(7);
  std::string numbers, input;
  // 300 list numbers and 1500 input numbers below 600, so many input lines are in the list and
  // many repeat.
  for (int i = 0; i < 300; ++i) numbers += std::to_string(gen() % 600) + "\r\n";
  for (int i = 0; i < 1500; ++i) input += std::to_string(gen() % 600) + "\r\n";
  // The cases cover duplicates, a missing final CR LF, an empty list and empty inputs, NUL and
  // high bytes, lone CR and LF, lines longer than buffers, an unreadable name, and the list given
  // as an input.
  return {
      {"example", "1\r\n2\r\n3\r\n",
       {{"B.txt", "2\r\n3\r\n4\r\n5\r\n"}, {"C.txt", "1\r\n3\r\n6\r\n7\r\n"}}, {"B.txt", "C.txt"}},
      {"duplicates in list and input", "a\r\nb\r\na\r\na\r\nc",
       {{"B.txt", "a\r\nd\r\na\r\nb\r\nb\r\nd\r\na"}}, {"B.txt"}},
      {"no final CR LF", "x\r\ny", {{"B.txt", "y\r\nx\r\nz"}}, {"B.txt"}},
      {"empty list", "", {{"B.txt", "a\r\n\r\nb\r\n\r\n"}}, {"B.txt"}},
      {"empty inputs, list with an empty line", "a\r\n\r\nb", {{"E.txt", ""}, {"F.txt", "\r\n"}},
       {"E.txt", "F.txt"}},
      {"empty input, list without one", "a", {{"E.txt", ""}}, {"E.txt"}},
      {"NUL bytes", "a\0b\r\n\0"s, {{"B.txt", "a\0b\r\na\0c\r\n\0\r\na\r\n\0\0"s}}, {"B.txt"}},
      {"GBK bytes", "\xd6\xd0\xce\xc4\r\n\xb0\x7c",
       {{"B.txt", "\xd6\xd0\r\n\xb0\x7c\r\n\xd6\xd0\xce\xc4\r\n\xb0\x7c\x7c"}}, {"B.txt"}},
      {"LF only and lone CR", "1\n2\n3\n\r\na\r\r\nb",
       {{"B.txt", "1\n2\n3\n\r\na\r\r\na\r\nb\r"}}, {"B.txt"}},
      {"lines longer than a buffer", long_line + "\r\nshort\r\n" + long_line + "y",
       {{"B.txt", "short\r\n" + long_line + "\r\n" + long_line + "y\r\n" + long_line + "z"}},
       {"B.txt"}},
      {"several files, one unreadable, the list among them", "1\r\n2\r\n2",
       {{"B.txt", "1\r\n3"}, {"C.txt", "2\r\n2\r\n4"}}, {"B.txt", "gone.txt", "C.txt", "L.txt"}},
      {"numbers", numbers, {{"B.txt", input}, {"C.txt", numbers + input}}, {"B.txt", "C.txt"}},
  };
}

// The disk mode writes what the memory mode writes, byte for byte, with the
// same status texts, whether the list makes one partition, two or many, the
// input one segment or many, and lines fill buffers or not.
TEST_P(BothJobsTest, DiskModeWritesWhatMemoryWrites) {
  const JobUnderTest& job = *GetParam();
  std::set<size_t> partitions_seen;
  size_t most_segments = 0;
  for (const DiskCase& c : DiskCases()) {
    Files files = c.files;
    files["L.txt"] = c.list;
    SieveStats stats;
    // A budget of 1 GiB keeps the run in memory; its folder, statuses and failures are the
    // reference the disk runs must match.
    const JobRun in_memory = RunWithBudget(job, files, c.listed, uint64_t{1} << 30, stats);
    ASSERT_FALSE(stats.on_disk) << c.name;
    const uint64_t need = ListNeed(c.list);
    // A share of the budget holds the whole set, just not, just half of it, an
    // eighth; and a budget smaller than any line's set.
    for (const uint64_t budget : {2 * need + 64, 2 * need - 2, need / 4, uint64_t{64}}) {
      // Every one of these budgets must send the run to disk, and each disk run must then match
      // the memory run in its folder, statuses and failure count.
      const JobRun on_disk = RunWithBudget(job, files, c.listed, budget, stats);
      const std::string where = std::string(c.name) + ", budget " + std::to_string(budget);
      ASSERT_TRUE(stats.on_disk) << where;
      EXPECT_EQ(on_disk.folder, in_memory.folder) << where;
      EXPECT_EQ(on_disk.statuses, in_memory.statuses) << where;
      EXPECT_EQ(on_disk.result.failed_files, in_memory.result.failed_files) << where;
      // Partition and segment counts are gathered across all cases and budgets for the checks
      // after the loop.
      partitions_seen.insert(stats.partitions);
      most_segments = std::max(most_segments, stats.segments);
    }
  }
  // Across all runs, one partition, two, and eight or more must each occur, and some input must
  // take more than ten segments, so each path of the disk mode was taken.
  EXPECT_TRUE(partitions_seen.count(1) && partitions_seen.count(2))
      << ::testing::PrintToString(partitions_seen);
  EXPECT_GE(*partitions_seen.rbegin(), 8u);
  EXPECT_GT(most_segments, 10u);
}

// Unlike DiskModeWritesWhatMemoryWrites, every run here goes to disk under a random budget and is
// compared with ModelOutput directly.
TEST_P(BothJobsTest, DiskModeAgreesWithAStdSetModelOnRandomFiles) {
  const JobUnderTest& job = *GetParam();
  std::mt19937 gen(job.kind == JobKind::kFilter ? 13 : 14);
  const char alphabet[] = {'1', '2', '3', '\r', '\n', '\0', '\xb0'};
  auto random_text = [&](size_t max_lines) {
    std::string text;
    const size_t lines = gen() % (max_lines + 1);
    for (size_t i = 0; i < lines; ++i) {
      std::string line(gen() % 5, ' ');
      for (char& c : line) c = alphabet[gen() % sizeof alphabet];
      text += line;
      if (i + 1 < lines || gen() % 2) text += "\r\n";
    }
    return text;
  };
  for (int round = 0; round < 40; ++round) {
    Files files = {{"L.txt", random_text(200)}};
    std::vector<std::string> listed;
    const int count = 1 + static_cast<int>(gen() % 3);
    for (int i = 0; i < count; ++i) {
      const std::string name = "F" + std::to_string(i) + ".txt";
      files[name] = random_text(round < 30 ? 100 : 3000);
      listed.push_back(name);
    }
    // The budget is 32 plus a random amount below twice ListNeed; for a ListNeed of 1000 it falls
    // between 32 and 2031.
    const uint64_t budget = 32 + gen() % (2 * ListNeed(files["L.txt"]));
    SieveStats stats;
    const JobRun run = RunWithBudget(job, files, listed, budget, stats);
    ASSERT_TRUE(stats.on_disk);
    ASSERT_TRUE(run.result.ok());
    for (const std::string& name : listed) {
      const std::string out = name.substr(0, name.size() - 4) + job.suffix;
      ASSERT_EQ(run.folder.at(out), ModelOutput(files["L.txt"], files[name], job.keeps_listed))
          << "round " << round << ", budget " << budget << ", " << name << ", list "
          << ::testing::PrintToString(files["L.txt"]) << ", input "
          << ::testing::PrintToString(files[name]);
    }
  }
}

// A hash whose every bit depends on every byte.
uint64_t Mixed(const void* data, size_t size) {
  // Xors each byte in and multiplies, then applies two shift-xors around a multiply, so the top
  // bits also depend on the last bytes.
  uint64_t h = 0xcbf29ce484222325;
  for (size_t i = 0; i < size; ++i) {
    h = (h ^ static_cast<const unsigned char*>(data)[i]) * 0x100000001b3;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccd;
  h ^= h >> 33;
  return h;
}
// Lines that start with 'a' share their top 12 bits: the first partitions
// are lopsided until split by bits further down.
uint64_t TopHeavy(const void* data, size_t size) {
  const uint64_t h = Mixed(data, size);
  // Shifting right by 12 leaves the top 12 bits zero for every line starting with a, so those
  // lines crowd together until lower bits split them.
  return size > 0 && *static_cast<const char*>(data) == 'a' ? h >> 12 : h;
}
// Every line alike in every bit.
uint64_t Constant(const void*, size_t) { return 42; }

TEST_P(BothJobsTest, LopsidedPartitionsAreSplitByMoreHashBits) {
  const JobUnderTest& job = *GetParam();
  std::string list, input;
  // 400 a-lines and 40 b-lines: under TopHeavy the a-lines pile into one partition.
  for (int i = 0; i < 400; ++i) list += "a" + std::to_string(i * 7) + "\r\n";
  for (int i = 0; i < 40; ++i) list += "b" + std::to_string(i) + "\r\n";
  // Two in three input lines start with a; an a-line hits the list when its number is a multiple
  // of 7, and a b-line when its number is below 40.
  for (int i = 0; i < 3000; ++i) input += (i % 3 ? "a" : "b") + std::to_string(i % 900) + "\r\n";
  const std::string same_line = "same\r\n";
  std::string repeated;
  // 500 copies of one line plus one other: no hash bit can split the copies apart.
  for (int i = 0; i < 500; ++i) repeated += same_line;
  repeated += "other\r\n";
  struct Row {
    const char* name;
    LineSet::HashFn hash;
    std::string list;
    bool over_budget;  // cannot be helped: lines alike in every hash bit
  };
  const Row rows[] = {
      {"top-heavy hash", &TopHeavy, list, false},
      {"one line many times over", &Mixed, repeated, true},
      {"a hash that tells no line apart", &Constant, list, true},
  };
  for (const Row& row : rows) {
    const Files files = {{"L.txt", row.list}, {"B.txt", input + repeated}};
    SieveStats stats;
    // In-memory reference run under 1 GiB, with the default hash.
    const JobRun in_memory = RunWithBudget(job, files, {"B.txt"}, uint64_t{1} << 30, stats);
    SieveOptions options;
    options.partition_hash = row.hash;
    // A quarter of what the set needs, so splitting is required.
    const JobRun run =
        RunWithBudget(job, files, {"B.txt"}, ListNeed(row.list) / 4, stats, options);
    EXPECT_TRUE(stats.on_disk) << row.name;
    // Each row must split at least once; over_budget is expected only for the rows whose lines are
    // alike in every hash bit.
    EXPECT_GT(stats.splits, 0) << row.name;
    EXPECT_EQ(stats.over_budget, row.over_budget) << row.name;
    EXPECT_EQ(run.folder, in_memory.folder) << row.name;
    EXPECT_EQ(run.statuses, in_memory.statuses) << row.name;
  }
}

// Outputs, temporary ones included, whose writes fail once `room` bytes
// went to them all.
class FillingDisk : public testing::SystemFilesBut {
 public:
  // used() reports how much of room_ has been taken; every output created through this object
  // draws on that one counter.
  explicit FillingDisk(uint64_t room) : room_(room), start_(room) {}
  uint64_t used() const { return start_ - room_; }
  std::unique_ptr<OutputBody> CreateOutput(const std::string& target) override {
    std::unique_ptr<OutputBody> body = SystemFiles().CreateOutput(target);
    // A failed creation is passed on unchanged; only outputs that exist are limited.
    if (body == nullptr) return body;
    return std::make_unique<testing::LimitedRoomBody>(std::move(body), room_);
  }

 private:
  uint64_t room_;
  const uint64_t start_;
};

// A full disk while the list's partitions, an input's or an output are
// written: the output is reported unwritable, the old one stays whole, and
// nothing is left behind.
TEST_P(BothJobsTest, FullDiskInTheDiskModeLeavesOldOutputsWhole) {
  const JobUnderTest& job = *GetParam();
  std::string list, input;
  for (int i = 0; i < 200; ++i) list += std::to_string(i * 3) + "\r\n";
  for (int i = 0; i < 400; ++i) input += std::to_string(i) + "\r\n";
  const std::string b_out = "B"s + job.suffix;
  const Files files = {{"L.txt", list}, {"B.txt", input}, {b_out, "old output\r\n"}};
  SieveStats stats;
  uint64_t needed;
  JobRun whole;
  {
    // 2^40 bytes of room never run out, so needed records how many bytes all the outputs take in a
    // full run.
    FillingDisk disk(uint64_t{1} << 40);
    ScopedFileSystem scoped(disk);
    whole = RunWithBudget(job, files, {"B.txt"}, 256, stats);
    needed = disk.used();
  }
  ASSERT_TRUE(stats.on_disk);
  ASSERT_TRUE(whole.result.ok());
  // The list's partitions are written first, then B's, then B's output:
  // room for none of them, for some, for all but the output's last byte,
  // and for all.
  int failed = 0;
  // Five amounts of room: none, half the list, the whole list plus half of B, one byte short of
  // everything, and everything. Only the last may succeed, so exactly four runs must fail.
  for (const uint64_t room : {uint64_t{0}, list.size() / 2, list.size() + input.size() / 2,
                              needed - 1, needed}) {
    FillingDisk disk(room);
    ScopedFileSystem scoped(disk);
    const JobRun run = RunWithBudget(job, files, {"B.txt"}, 256, stats);
    const std::string where = "room " + std::to_string(room);
    if (run.result.ok()) {
      EXPECT_EQ(run.folder, whole.folder) << where;
      continue;
    }
    ++failed;
    // A failed run leaves the folder exactly as given, with the old output whole and no partition
    // or temporary file left.
    EXPECT_EQ(run.folder, files) << where;
    // Whichever write ran out of room, the report names B's output as unwritable.
    EXPECT_NE(std::find(run.statuses.begin(), run.statuses.end(), "无法写入 " + b_out),
              run.statuses.end())
        << where;
    EXPECT_EQ(run.statuses.back(), std::string(job.final_text) + "（有1个文件出错）") << where;
  }
  EXPECT_EQ(failed, 4);
}

// Rewrites a file when it is first read through its second opening: an
// input that changes between the disk mode's two readings.
class ChangingFiles : public testing::SystemFilesBut {
 public:
  ChangingFiles(std::string path, std::string bytes)
      : path_(std::move(path)), bytes_(std::move(bytes)) {}
  std::unique_ptr<ReadableFile> OpenForReading(const std::string& path) override {
    std::unique_ptr<ReadableFile> file = SystemFiles().OpenForReading(path);
    // Only the second opening of the watched path is wrapped; the first opening and every other
    // file pass through untouched.
    if (file == nullptr || path != path_ || ++opened_ != 2) return file;
    return std::make_unique<Changing>(std::move(file), *this);
  }

 private:
  class Changing : public ReadableFile {
   public:
    Changing(std::unique_ptr<ReadableFile> file, ChangingFiles& files)
        : file_(std::move(file)), files_(files) {}
    bool regular() const override { return file_->regular(); }
    uint64_t reported_size() const override { return file_->reported_size(); }
    int64_t Read(char* dst, uint64_t n) override {
      // The file on disk is rewritten once, before the first Read of this opening goes through.
      if (!changed_) WriteBytes(files_.path_, files_.bytes_);
      changed_ = true;
      return file_->Read(dst, n);
    }
    std::unique_ptr<FileMapping> Map(uint64_t) override { return nullptr; }

   private:
    std::unique_ptr<ReadableFile> file_;
    ChangingFiles& files_;
    bool changed_ = false;
  };

  std::string path_;
  std::string bytes_;
  int opened_ = 0;
};

TEST_P(BothJobsTest, InputChangedBetweenReadingsIsUnreadable) {
  const JobUnderTest& job = *GetParam();
  const std::string b_out = "B"s + job.suffix;
  // Three changes: one of the same length with a different line, one longer and one shorter; each
  // must be caught.
  for (const std::string& changed : {"1\r\n2\r\n3\r\n4\r\n"s, "1\r\n2\r\n3\r\n4\r\n5\r\n"s,
                                     "1\r\n2\r\n"s}) {
    const Files files = {{"L.txt", "1\r\n3\r\n"}, {"B.txt", "1\r\n2\r\n3\r\n5\r\n"},
                         {b_out, "old"}};
    ChangingFiles disk("B.txt", changed);
    ScopedFileSystem scoped(disk);
    SieveStats stats;
    // A budget of 64 puts the run on disk, where B is opened twice and the second opening is the
    // changing one.
    const JobRun run = RunWithBudget(job, files, {"B.txt"}, 64, stats);
    ASSERT_TRUE(stats.on_disk);
    EXPECT_EQ(run.result.failed_files, 1) << changed;
    // The old output stays, no extra file is left, and the change is reported as B being
    // unreadable.
    EXPECT_EQ(run.folder.at(b_out), "old") << changed;
    EXPECT_EQ(run.folder.size(), files.size()) << changed;
    EXPECT_NE(std::find(run.statuses.begin(), run.statuses.end(), "无法读取 B.txt"),
              run.statuses.end())
        << changed;
  }
}

// The bar moves through the list's partitioning and every pass over an
// input, and ends full.
TEST_P(BothJobsTest, DiskModeProgressMovesThroughEveryPassToTheEnd) {
  const JobUnderTest& job = *GetParam();
  std::string list, input;
  for (int i = 0; i < 300; ++i) list += std::to_string(i * 3) + "\r\n";
  for (int i = 0; i < 3000; ++i) input += std::to_string(i) + "\r\n";
  std::vector<ProgressSnapshot> seen;
  {
    // Progress is reported in 64-byte steps, and the listener takes a snapshot at each report.
    ScopedProgressStep step(64);
    ScopedProgressListener listener([&] { seen.push_back(CurrentProgress()); });
    SieveStats stats;
    RunWithBudget(job, {{"L.txt", list}, {"B.txt", input}}, {"B.txt"}, 1024, stats);
    ASSERT_TRUE(stats.on_disk);
  }
  uint64_t last_done = 0, steps = 0, total = 0;
  for (const ProgressSnapshot& snapshot : seen) {
    // Snapshots taken while no job is running are skipped.
    if (snapshot.running == 0) continue;
    // done never goes back, and steps counts each rise.
    EXPECT_GE(snapshot.done, last_done);
    steps += snapshot.done > last_done;
    last_done = snapshot.done;
    total = snapshot.total;
  }
  // The list read twice, the input three times, all counted.
  EXPECT_EQ(total, 2 * list.size() + 3 * input.size());
  // The bar ends full.
  EXPECT_EQ(last_done, total);
  // At least half of the possible 64-byte steps must show a rise, so the bar moves throughout
  // instead of in a few jumps.
  EXPECT_GT(steps, (2 * list.size() + 3 * input.size()) / 64 / 2);
}

// Pieces of realistic size, each cut into parts for several threads.
TEST_P(BothJobsTest, ManyPiecesAndPartsKeepTheOrder) {
  const JobUnderTest& job = *GetParam();
  std::mt19937 gen(5);
  std::string list, input;
  for (int i = 0; i < 3000; ++i) list += std::to_string(gen() % 20000) + "\r\n";
  for (int i = 0; i < 200000; ++i) input += std::to_string(gen() % 20000) + "\r\n";
  const JobRun run = RunJob(job, {{"L.txt", list}, {"B.txt", input}}, "L.txt", {"B.txt"},
                         SieveOptions{64 << 10, 3, 4 << 10});
  ASSERT_TRUE(run.result.ok());
  // Compared with == inside EXPECT_TRUE, a mismatch reports only false instead of printing both
  // large strings.
  EXPECT_TRUE(run.folder.at("B"s + job.suffix) == ModelOutput(list, input, job.keeps_listed));
}

// The window and the command line start the jobs through the registry.
TEST_P(BothJobsTest, StartButtonRunsTheJobOnItsOwnThread) {
  const JobUnderTest& job = *GetParam();
  TempDir dir;
  WriteBytes(dir.File("L.txt"), "1\r\n2");
  WriteBytes(dir.File("B.txt"), "2\r\n3");
  HeadlessForm form;
  // With the boxes untouched, the click only finds the hint and starts nothing.
  EXPECT_EQ(ClickStartButton(form, job.kind, nullptr), ClickOutcome::kHintShown);
  form.SetBoxText(job.list_box, dir.File("L.txt"));
  form.SetBoxText(job.files_box, dir.File("B.txt") + "\r\n");
  // Full paths are used here, since the folder is not made current.
  ASSERT_EQ(ClickStartButton(form, job.kind, nullptr), ClickOutcome::kStarted);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits up to 30 seconds for the worker's final status, polling every 5 ms.
  while (form.status() != job.final_text && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(form.status(), job.final_text);
  EXPECT_EQ(ReadBytes(dir.File("B"s + job.suffix)), job.keeps_listed ? "2\r\n" : "3\r\n");
}

TEST_P(BothJobsTest, CommandLineExitStatuses) {
  const JobUnderTest& job = *GetParam();
  TempDir dir;
  WriteBytes(dir.File("L.txt"), "1");
  WriteBytes(dir.File("B.txt"), "1\r\n2");
  struct CliCase {
    std::vector<std::string> args;
    int exit_code;
  };
  // Exit code 0 when all went well, 1 when any file, the list included, could not be read, and 2
  // when only the list is given.
  const std::vector<CliCase> cases = {
      {{"L.txt", "B.txt"}, 0},
      {{"L.txt", "B.txt", "gone.txt"}, 1},
      {{"gone.txt", "B.txt"}, 1},
      {{"L.txt"}, 2},
  };
  for (const CliCase& c : cases) {
    std::vector<std::string> args = {job.name};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(RunCli(args, dir.path()).exit_code, c.exit_code) << ::testing::PrintToString(args);
  }
  const auto run = RunCli({job.name, "L.txt", "B.txt"}, dir.path());
  EXPECT_EQ(ReadBytes(dir.File("B"s + job.suffix)), job.keeps_listed ? "1\r\n" : "2\r\n");
  const std::string texts = job.kind == JobKind::kFilter
                                ? "正在读取 L.txt\n正在读取 B.txt\n正在筛选 B.txt\n所有文件筛选完成 \n"
                                : "正在读取 L.txt\n正在去已发 B.txt\n所有文件去掉已发完成 \n";
  // The status texts go to standard error, one per line, the same texts that
  // StatusTextsOfASuccessfulRun expects in the window.
  EXPECT_EQ(run.stderr_text, texts);
  // An unreadable list writes nothing.
  TempDir empty;
  WriteBytes(empty.File("B.txt"), "1");
  const auto stopped = RunCli({job.name, "gone.txt", "B.txt"}, empty.path());
  EXPECT_EQ(stopped.stderr_text,
            "正在读取 gone.txt\n无法读取 gone.txt\n"
            "quarnel-cli: gone.txt: No such file or directory\n");
  // Only B.txt remains, so nothing was written.
  EXPECT_EQ(ListDir(empty.path()), std::vector<std::string>{"B.txt"});
}

}  // namespace
}  // namespace quarnel
