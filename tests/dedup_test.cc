// The de-duplicate job: first occurrences in file order for every way the
// work is divided, its status texts, failures, overlapping runs, threads
// that cannot start, a UI thread that is gone, and the command line.
#include "jobs/dedup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/form_state.h"
#include "jobs/registry.h"
#include "tests/dedup_test.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using namespace std::string_literals;
using testing::ListDir;
using testing::MakeDir;
using testing::ReadBytes;
using testing::RunCli;
using testing::TempDir;
using testing::WriteBytes;

constexpr const char* kOut = "(去重复).txt";

// Every distinct line once, in the order of first occurrence, each followed
// by CR LF.
std::string Model(std::string_view text) {
  std::set<std::string_view> seen;
  std::string out;
  ForEachLine(text, [&](std::string_view line) {
    if (seen.insert(line).second) out.append(line).append("\r\n");
  });
  return out;
}

std::string OutputOf(const std::string& input) {
  return input.substr(0, input.size() - 4) + kOut;
}

// Ways to divide the work: the defaults, and pieces so small that line,
// piece, chunk and part boundaries fall everywhere, with more threads than
// cores and with one.
std::vector<DedupTuning> Tunings() {
  uint64_t (*const poor)(const void*, size_t) = [](const void*, size_t n) -> uint64_t {
    return n * 0x9E3779B97F4A7C15ULL;
  };
  return {
      DedupTuning{},
      DedupTuning{.piece_bytes = 1, .pieces_per_chunk = 1, .parts = 1, .seats = 1},
      DedupTuning{.piece_bytes = 7, .pieces_per_chunk = 3, .parts = 5, .seats = 3},
      DedupTuning{.piece_bytes = 64, .pieces_per_chunk = 2, .parts = 16, .seats = 2},
      DedupTuning{.piece_bytes = 40, .pieces_per_chunk = 4, .parts = 3, .seats = 4,
                  .hash = poor},
  };
}

struct Outcome {
  JobResult result;
  std::vector<std::string> status;
};

Outcome RunDedup(HeadlessForm& form, const std::vector<std::string>& paths,
             const DedupOptions& options = {}) {
  BindFeedbackHandlers(form);
  std::string box;
  for (const std::string& p : paths) box += p + "\r\n";
  form.SetBoxText(Box::编辑框去重复, box);
  Outcome run;
  run.result = DedupJob(form, options);
  run.status = form.status_history();
  return run;
}

Outcome RunDedup(const std::vector<std::string>& paths, const DedupOptions& options = {}) {
  HeadlessForm form;
  return RunDedup(form, paths, options);
}

// A line per number, `count` lines, each number appearing again `gap` lines
// later, so that repeats cross every boundary of that size.
std::string Numbered(int count, int distinct) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "n" + std::to_string(i % distinct) + "\r\n";
  return text;
}

TEST(DedupJobTest, FirstOccurrencesForEveryWayOfDividingTheWork) {
  const std::map<std::string, std::string> inputs = {
      {"empty", ""},
      {"one break", "\r\n"},
      {"all equal", "x\r\nx\r\nx\r\nx"},
      {"no final break", "a\r\nb\r\na\r\nb"},
      {"empty lines", "a\r\n\r\nb\r\n\r\na"},
      {"nul and lone cr lf", "a\0b\r\na\0c\r\na\0b\r\na\rb\r\na\nb\r\na\rb\r\n\n\r\n\n"s},
      {"prefixes", "abc\r\nab\r\na\r\nab\r\nabc\r\n"},
      {"4000 lines", Numbered(4000, 3999)},
      {"4001 lines", Numbered(4001, 4000)},
      {"8000 lines", Numbered(8000, 4001)},
      {"8001 lines", Numbered(8001, 3)},
      {"long line", std::string(300000, 'L') + "\r\ns\r\n" + std::string(300000, 'L')},
  };
  for (const DedupTuning& tuning : Tunings()) {
    TempDir dir;
    std::vector<std::string> paths;
    for (const auto& [name, bytes] : inputs) {
      paths.push_back(dir.File(name + ".txt"));
      WriteBytes(paths.back(), bytes);
    }
    const Outcome run = RunDedup(paths, {.tuning = tuning});
    EXPECT_TRUE(run.result.ok());
    for (const auto& [name, bytes] : inputs) {
      EXPECT_EQ(ReadBytes(OutputOf(dir.File(name + ".txt"))), Model(bytes))
          << name << ", piece bytes " << tuning.piece_bytes << ", parts " << tuning.parts;
    }
    EXPECT_EQ(ReadBytes(OutputOf(dir.File("empty.txt"))), "\r\n");
    EXPECT_EQ(ReadBytes(OutputOf(dir.File("empty lines.txt"))), "a\r\n\r\nb\r\n");
  }
}

TEST(DedupJobTest, RandomFilesAgainstTheModel) {
  std::mt19937_64 gen(20261212);
  const char letters[] = {'0', '1', '2', '\r', '\n', '\0', 'x'};
  for (const DedupTuning& tuning : Tunings()) {
    TempDir dir;
    std::vector<std::string> texts;
    std::vector<std::string> paths;
    for (int f = 0; f < 6; ++f) {
      std::string text;
      const int lines = static_cast<int>(gen() % 3000);
      const int alphabet = 3 + f % 5;
      for (int i = 0; i < lines; ++i) {
        const size_t len = gen() % (1 + f * 2);
        for (size_t k = 0; k < len; ++k) text += letters[gen() % alphabet];
        if (i + 1 < lines || gen() % 2) text += "\r\n";
      }
      texts.push_back(text);
      paths.push_back(dir.File("r" + std::to_string(f) + ".txt"));
      WriteBytes(paths.back(), text);
    }
    ASSERT_TRUE(RunDedup(paths, {.tuning = tuning}).result.ok());
    for (size_t f = 0; f < paths.size(); ++f) {
      EXPECT_EQ(ReadBytes(OutputOf(paths[f])), Model(texts[f])) << paths[f];
    }
  }
}

TEST(DedupJobTest, StatusTextsOfTwoFilesInOrder) {
  TempDir dir;
  WriteBytes(dir.File("A.txt"), "1\r\n2\r\n1\r\n");
  WriteBytes(dir.File("B.txt"), "3\r\n3\r\n");
  const Outcome run = RunDedup({dir.File("A.txt"), dir.File("B.txt")});
  EXPECT_TRUE(run.result.ok());
  EXPECT_EQ(run.status, (std::vector<std::string>{
                            " 正在去重复 " + dir.File("A.txt"),
                            " 去重复完 0秒 " + dir.File("A.txt"),
                            " 正在去重复 " + dir.File("B.txt"),
                            " 去重复完 0秒 " + dir.File("B.txt"),
                        }));
  EXPECT_EQ(ReadBytes(dir.File("A(去重复).txt")), "1\r\n2\r\n");
  EXPECT_EQ(ReadBytes(dir.File("B(去重复).txt")), "3\r\n");
  EXPECT_TRUE(DedupStateFree());
}

// The clock of the finished texts: the readings a test hands out in turn.
std::vector<uint32_t> g_ticks;
std::atomic<size_t> g_tick_calls{0};
uint32_t FakeTick() {
  const size_t k = g_tick_calls++;
  return g_ticks[std::min(k, g_ticks.size() - 1)];
}

TEST(DedupJobTest, WholeSecondsAreTheFloorOfTheSignedMilliseconds) {
  struct Case {
    uint32_t start, end;
    const char* seconds;
  };
  const Case cases[] = {
      {1000, 1999, "0"},         {1000, 2000, "1"},   {0, 12345, "12"},
      {0xFFFFFF00u, 0x100, "0"},  // the count wrapped around: 512 ms
      {5000, 4999, "-1"},         // a clock that went back
      {0, 0x7FFFFFFF, "2147483"}, {0, 0x80000000u, "-2147484"},
  };
  TempDir dir;
  WriteBytes(dir.File("A.txt"), "a\r\n");
  for (const Case& c : cases) {
    g_ticks = {c.start, c.end};
    g_tick_calls = 0;
    const Outcome run = RunDedup({dir.File("A.txt")}, {.tick = &FakeTick});
    EXPECT_EQ(run.status.back(),
              " 去重复完 "s + c.seconds + "秒 " + dir.File("A.txt"))
        << c.start << " to " << c.end;
  }
}

TEST(DedupJobTest, FailedFilesAreReportedAndTheRunGoesOn) {
  TempDir dir;
  WriteBytes(dir.File("A.txt"), "a\r\na\r\n");
  WriteBytes(dir.File("C.txt"), "c\r\n");
  WriteBytes(dir.File("D.txt"), "d\r\nd");
  // An old output that a failed run must leave alone, and a folder where
  // D's output would go.
  WriteBytes(dir.File("B(去重复).txt"), "old");
  ASSERT_TRUE(MakeDir(dir.File("D(去重复).txt")));
  const std::vector<std::string> paths = {dir.File("A.txt"), dir.File("B.txt"), dir.path(),
                                          dir.File("D.txt"), dir.File("C.txt")};
  const Outcome run = RunDedup(paths);
  EXPECT_EQ(run.result.failed_files, 3);
  EXPECT_EQ(run.status, (std::vector<std::string>{
                            " 正在去重复 " + paths[0], " 去重复完 0秒 " + paths[0],
                            " 正在去重复 " + paths[1], "无法读取 " + paths[1],
                            " 正在去重复 " + paths[2], "无法读取 " + paths[2],
                            " 正在去重复 " + paths[3], "无法写入 " + dir.File("D(去重复).txt"),
                            " 正在去重复 " + paths[4],
                            " 去重复完 0秒 " + paths[4] + "（有3个文件出错）",
                        }));
  EXPECT_EQ(ReadBytes(dir.File("B(去重复).txt")), "old");
  EXPECT_EQ(ReadBytes(dir.File("C(去重复).txt")), "c\r\n");
  // Nothing else: no output for what failed, no temporary file left.
  EXPECT_EQ(ListDir(dir.path()),
            (std::vector<std::string>{"A(去重复).txt", "A.txt", "B(去重复).txt", "C(去重复).txt",
                                      "C.txt", "D(去重复).txt", "D.txt"}));
  // The last file failing carries the count itself.
  const Outcome last = RunDedup({dir.File("A.txt"), dir.File("B.txt")});
  EXPECT_EQ(last.status.back(), "无法读取 " + dir.File("B.txt") + "（有1个文件出错）");
}

TEST(DedupJobTest, APathListedTwiceIsDoneTwice) {
  TempDir dir;
  WriteBytes(dir.File("A.txt"), "b\r\na\r\nb\r\n");
  const Outcome run = RunDedup({dir.File("A.txt"), dir.File("A.txt")});
  EXPECT_TRUE(run.result.ok());
  EXPECT_EQ(run.status.size(), 4u);
  EXPECT_EQ(ReadBytes(dir.File("A(去重复).txt")), "b\r\na\r\n");
}

TEST(DedupJobTest, TheHintStartsNothingAndAClickStartsTheJob) {
  HeadlessForm form;
  BindFeedbackHandlers(form);
  EXPECT_EQ(ClickStartButton(form, JobKind::kDedup, nullptr), ClickOutcome::kHintShown);
  TempDir dir;
  WriteBytes(dir.File("A.txt"), "z\r\nz\r\ny");
  form.SetBoxText(Box::编辑框去重复, dir.File("A.txt") + "\r\n");
  ASSERT_EQ(ClickStartButton(form, JobKind::kDedup, nullptr), ClickOutcome::kStarted);
  const std::string done = " 去重复完 0秒 " + dir.File("A.txt");
  for (int i = 0; i < 5000 && form.status() != done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(form.status(), done);
  EXPECT_EQ(ReadBytes(dir.File("A(去重复).txt")), "z\r\ny\r\n");
  for (int i = 0; i < 5000 && !DedupStateFree(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(DedupStateFree());
}

TEST(DedupJobTest, ThreadsThatCannotStartLeaveTheirShareToTheJobThread) {
  TempDir dir;
  const std::string text = BigText();
  WriteBytes(dir.File("A.txt"), text);
  for (int allowed : {0, 1}) {
    ScopedThreadLimit limit(allowed);
    const Outcome run = RunDedup({dir.File("A.txt")},
                             {.tuning = {.piece_bytes = 4096, .pieces_per_chunk = 2, .seats = 4}});
    EXPECT_TRUE(run.result.ok()) << allowed;
    EXPECT_EQ(ReadBytes(dir.File("A(去重复).txt")), Model(text)) << allowed;
    EXPECT_TRUE(DedupStateFree());
  }
}

TEST(DedupJobTest, RunsToTheEndWhenTheUiThreadIsGone) {
  TempDir dir;
  const std::string text = BigText();
  WriteBytes(dir.File("A.txt"), text);
  WriteBytes(dir.File("B.txt"), "b\r\nb\r\n");
  HeadlessForm form;
  form.ui().Close();  // no handler will run: no helpers, and no release thread
  const Outcome run = RunDedup(form, {dir.File("A.txt"), dir.File("B.txt")},
                           {.tuning = {.piece_bytes = 4096, .seats = 2}});
  EXPECT_TRUE(run.result.ok());
  EXPECT_EQ(ReadBytes(dir.File("A(去重复).txt")), Model(text));
  EXPECT_EQ(ReadBytes(dir.File("B(去重复).txt")), "b\r\n");
  EXPECT_TRUE(DedupStateFree());
}

TEST(DedupJobTest, TwoRunsAtOnceBothFinishWithWholeOutputs) {
  TempDir dir;
  std::vector<std::string> first;
  std::vector<std::string> second;
  std::map<std::string, std::string> texts;
  for (int f = 0; f < 4; ++f) {
    for (auto* list : {&first, &second}) {
      const std::string name = (list == &first ? "a" : "b") + std::to_string(f) + ".txt";
      std::string text = BigText() + std::to_string(f) + name + "\r\n" + BigText();
      WriteBytes(dir.File(name), text);
      texts[dir.File(name)] = text;
      list->push_back(dir.File(name));
    }
  }
  const DedupOptions options{.tuning = {.piece_bytes = 8192, .pieces_per_chunk = 3, .seats = 3}};
  Outcome a;
  Outcome b;
  std::thread one([&] { a = RunDedup(first, options); });
  std::thread two([&] { b = RunDedup(second, options); });
  one.join();
  two.join();
  EXPECT_TRUE(a.result.ok());
  EXPECT_TRUE(b.result.ok());
  for (const auto& [path, text] : texts) EXPECT_EQ(ReadBytes(OutputOf(path)), Model(text)) << path;
  // Each run's texts: its files in its order, each started then finished.
  for (const auto& [run, paths] : {std::pair{&a, &first}, std::pair{&b, &second}}) {
    ASSERT_EQ(run->status.size(), 2 * paths->size());
    for (size_t i = 0; i < paths->size(); ++i) {
      EXPECT_EQ(run->status[2 * i], " 正在去重复 " + (*paths)[i]);
      EXPECT_TRUE(run->status[2 * i + 1].ends_with("秒 " + (*paths)[i]));
    }
  }
  EXPECT_TRUE(DedupStateFree());
}

TEST(DedupJobTest, ReleasingTheRecordAtTheEndIsSafeWhileWorkRuns) {
  TempDir dir;
  const std::string text = BigText();
  WriteBytes(dir.File("A.txt"), text);
  HeadlessForm form;
  BindWithHook(form, [] { ReleaseDedupState(); });
  form.SetBoxText(Box::编辑框去重复, dir.File("A.txt") + "\r\n");
  EXPECT_TRUE(DedupJob(form, {.tuning = {.piece_bytes = 4096, .seats = 2}}).ok());
  EXPECT_EQ(ReadBytes(dir.File("A(去重复).txt")), Model(text));
  EXPECT_TRUE(DedupStateFree());
}

TEST(DedupJobTest, CommandLine) {
  TempDir dir;
  WriteBytes(dir.File("A.txt"), "1\r\n1\r\n2");
  const auto ok = RunCli({"dedup", "A.txt"}, dir.path());
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.stderr_text, " 正在去重复 A.txt\n 去重复完 0秒 A.txt\n");
  EXPECT_EQ(ReadBytes(dir.File("A(去重复).txt")), "1\r\n2\r\n");
  const auto failed = RunCli({"dedup", "missing.txt", "A.txt"}, dir.path());
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(failed.stderr_text.find("无法读取 missing.txt\n"), std::string::npos);
  EXPECT_EQ(RunCli({"dedup"}, dir.path()).exit_code, 2);
}

}  // namespace
}  // namespace quarnel
