// The filter and remove-sent jobs: the same engine with opposite tests, so
// most tests run for both.
#include <gtest/gtest.h>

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
  return {SieveOptions{}, SieveOptions{1, 2, 1}, SieveOptions{5, 3, 1},
          SieveOptions{16, 4, 2}};
}

struct JobRun {
  JobResult result;
  std::vector<std::string> statuses;
  Files folder;  // every file in the folder afterwards
};

// Runs the job in a fresh folder holding `files`, with list_path in the list
// box and `listed` in the files box.
JobRun RunJob(const JobUnderTest& job, const Files& files, const std::string& list_path,
           const std::vector<std::string>& listed, const SieveOptions& options = {}) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  for (const auto& [name, bytes] : files) WriteBytes(name, bytes);
  HeadlessForm form;
  form.SetBoxText(job.list_box, list_path);
  form.SetBoxText(job.files_box, Join(listed));
  JobRun run;
  run.result = job.run(form, options);
  run.statuses = form.status_history();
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

struct Case {
  const char* name;
  std::string list;  // bytes of L.txt
  Files files;
  std::vector<std::string> listed;
  Files outputs;
};

void RunTable(const JobUnderTest& job, const std::vector<Case>& cases) {
  for (const SieveOptions& options : OptionSets()) {
    for (const Case& c : cases) {
      Files files = c.files;
      files["L.txt"] = c.list;
      const JobRun run = RunJob(job, files, "L.txt", c.listed, options);
      const std::string where = std::string(c.name) + " (chunk " +
                                std::to_string(options.chunk_bytes) + ")";
      EXPECT_EQ(run.result.failed_files, 0) << where;
      EXPECT_EQ(run.statuses.back(), job.final_text) << where;
      // Exactly the inputs and the outputs: nothing else written, no
      // temporary file left behind.
      Files expected = files;
      for (const auto& [name, bytes] : c.outputs) expected[name] = bytes;
      EXPECT_EQ(run.folder, expected) << where;
    }
  }
}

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

INSTANTIATE_TEST_SUITE_P(Jobs, BothJobsTest, ::testing::Values(&kFilter, &kRemoveSent),
                         JobName);

TEST_P(BothJobsTest, StatusTextsOfASuccessfulRun) {
  const JobUnderTest& job = *GetParam();
  const JobRun run = RunJob(job, {{"L.txt", "1"}, {"B.txt", "1\r\n2"}, {"C.txt", "2"}}, "L.txt",
                         {"B.txt", "C.txt"});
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
  for (const std::string list : {"missing.txt", "sub", ""}) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    ASSERT_TRUE(MakeDir("sub"));
    WriteBytes("B.txt", "1\r\n2");
    HeadlessForm form;
    form.SetBoxText(job.list_box, list);
    form.SetBoxText(job.files_box, "B.txt\r\n");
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
  EXPECT_EQ(history.back(), std::string(job.final_text) + "（有3个文件出错）");
}

TEST_P(BothJobsTest, OutputMayReplaceTheListItWasMadeWith) {
  const JobUnderTest& job = *GetParam();
  const std::string list = "B"s + job.suffix;
  const JobRun run = RunJob(job, {{list, "1\r\n3"}, {"B.txt", "1\r\n2\r\n3\r\n1"}}, list,
                         {"B.txt", list});
  EXPECT_TRUE(run.result.ok());
  // B's output replaced the list once the list was in memory, and the
  // list's own output was made from what the file held by then.
  const std::string from_b = job.keeps_listed ? "1\r\n3\r\n1\r\n" : "2\r\n";
  EXPECT_EQ(run.folder.at(list), from_b);
  EXPECT_EQ(run.folder.at(list.substr(0, list.size() - 4) + job.suffix), from_b);
  EXPECT_EQ(run.folder.size(), 3u);
}

// The lines of file content as the jobs cut them.
std::vector<std::string> ModelLines(const std::string& data) {
  std::vector<std::string> lines;
  if (data.empty()) return {""};
  size_t start = 0;
  while (start < data.size()) {
    const size_t crlf = data.find("\r\n", start);
    if (crlf == std::string::npos) {
      lines.push_back(data.substr(start));
      break;
    }
    lines.push_back(data.substr(start, crlf - start));
    start = crlf + 2;
  }
  return lines;
}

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
  std::mt19937 gen(job.kind == JobKind::kFilter ? 3 : 4);
  const char alphabet[] = {'1', '2', '\r', '\n', '\0', '\xb0'};
  auto random_text = [&](size_t max_lines) {
    std::string text;
    const size_t lines = gen() % (max_lines + 1);
    for (size_t i = 0; i < lines; ++i) {
      std::string line(gen() % 4, ' ');
      for (char& c : line) c = alphabet[gen() % sizeof alphabet];
      text += line;
      if (i + 1 < lines || gen() % 2) text += "\r\n";
    }
    return text;
  };
  std::vector<SieveOptions> options = OptionSets();
  options.push_back(SieveOptions{1000, 2, 100});
  for (int round = 0; round < 40; ++round) {
    const SieveOptions& opt = options[round % options.size()];
    Files files = {{"L.txt", random_text(30)}};
    std::vector<std::string> listed;
    const int count = 1 + static_cast<int>(gen() % 3);
    for (int i = 0; i < count; ++i) {
      const std::string name = "F" + std::to_string(i) + ".txt";
      files[name] = random_text(round < 30 ? 60 : 3000);
      listed.push_back(name);
    }
    const JobRun run = RunJob(job, files, "L.txt", listed, opt);
    ASSERT_TRUE(run.result.ok());
    for (const std::string& name : listed) {
      const std::string out = name.substr(0, name.size() - 4) + job.suffix;
      ASSERT_EQ(run.folder.at(out), ModelOutput(files["L.txt"], files[name], job.keeps_listed))
          << "round " << round << ", " << name << ", list "
          << ::testing::PrintToString(files["L.txt"]) << ", input "
          << ::testing::PrintToString(files[name]);
    }
  }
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
  EXPECT_TRUE(run.folder.at("B"s + job.suffix) == ModelOutput(list, input, job.keeps_listed));
}

// The window and the command line start the jobs through the registry.
TEST_P(BothJobsTest, StartButtonRunsTheJobOnItsOwnThread) {
  const JobUnderTest& job = *GetParam();
  TempDir dir;
  WriteBytes(dir.File("L.txt"), "1\r\n2");
  WriteBytes(dir.File("B.txt"), "2\r\n3");
  HeadlessForm form;
  EXPECT_EQ(ClickStartButton(form, job.kind, nullptr), ClickOutcome::kHintShown);
  form.SetBoxText(job.list_box, dir.File("L.txt"));
  form.SetBoxText(job.files_box, dir.File("B.txt") + "\r\n");
  ASSERT_EQ(ClickStartButton(form, job.kind, nullptr), ClickOutcome::kStarted);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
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
  EXPECT_EQ(run.stderr_text, texts);
  // An unreadable list writes nothing.
  TempDir empty;
  WriteBytes(empty.File("B.txt"), "1");
  const auto stopped = RunCli({job.name, "gone.txt", "B.txt"}, empty.path());
  EXPECT_EQ(stopped.stderr_text,
            "正在读取 gone.txt\n无法读取 gone.txt\n"
            "quarnel-cli: gone.txt: No such file or directory\n");
  EXPECT_EQ(ListDir(empty.path()), std::vector<std::string>{"B.txt"});
}

}  // namespace
}  // namespace quarnel
