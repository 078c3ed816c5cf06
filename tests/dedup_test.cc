// The de-duplicate job: first occurrences in file order for every way the
// work is divided, its status texts, failures, overlapping runs, threads
// that cannot start, a UI thread that is gone, and the command line; and the
// same bytes, texts and labels when a file goes through the disk.
#include "jobs/dedup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/form_state.h"
#include "core/memory_budget.h"
#include "core/platform/file_system.h"
#include "core/progress.h"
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

// The suffix that replaces ".txt" in each input's name to form its output's name.
constexpr const char* kOut = "(去重复).txt";

// Every distinct line once, in the order of first occurrence, each followed
// by CR LF.
std::string Model(std::string_view text) {
  // The views point into text, which outlives the set. The tests show that an empty input gives
  // one empty line, so the model of "" is "\r\n".
  std::set<std::string_view> seen;
  std::string out;
  ForEachLine(text, [&](std::string_view line) {
    if (seen.insert(line).second) out.append(line).append("\r\n");
  });
  return out;
}

// Drops the last four bytes, assumed to be ".txt", and appends the suffix, so "/d/A.txt" gives
// "/d/A(去重复).txt".
std::string OutputOf(const std::string& input) {
  return input.substr(0, input.size() - 4) + kOut;
}

// Ways to divide the work: the defaults, and pieces so small that line,
// piece, chunk and part boundaries fall everywhere, with more threads than
// cores and with one.
std::vector<DedupTuning> Tunings() {
  // This hash ignores the bytes and depends only on the length, so every pair of lines of equal
  // length collides, and unequal lines can only be told apart by comparing their bytes.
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

// Runs the job on the calling thread: each path goes into the box followed by CR LF, and every
// status text the job set is collected afterwards.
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
  // Line i is "n" followed by i % distinct, so a value repeats every `distinct` lines:
  // Numbered(8001, 3) holds only n0, n1 and n2.
  std::string text;
  for (int i = 0; i < count; ++i) text += "n" + std::to_string(i % distinct) + "\r\n";
  return text;
}

TEST(DedupJobTest, FirstOccurrencesForEveryWayOfDividingTheWork) {
  // The line counts sit on either side of 4000 and 8000, so repeats and the last line fall on both
  // sides of those counts.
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
  // Each way of dividing the work gets a fresh folder, and all the inputs go through one run so
  // that the files follow one another.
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
    // Fixed expectations beside the model: an empty file gives one CR LF, and an empty line is
    // kept once like any other line.
    EXPECT_EQ(ReadBytes(OutputOf(dir.File("empty.txt"))), "\r\n");
    EXPECT_EQ(ReadBytes(OutputOf(dir.File("empty lines.txt"))), "a\r\n\r\nb\r\n");
  }
}

TEST(DedupJobTest, RandomFilesAgainstTheModel) {
  // The seed is fixed so that a failure can be reproduced.
  std::mt19937_64 gen(20261212);
  const char letters[] = {'0', '1', '2', '\r', '\n', '\0', 'x'};
  for (const DedupTuning& tuning : Tunings()) {
    TempDir dir;
    std::vector<std::string> texts;
    std::vector<std::string> paths;
    for (int f = 0; f < 6; ++f) {
      std::string text;
      const int lines = static_cast<int>(gen() % 3000);
      // The alphabet takes the first 3 to 7 letters, so a CR appears from 4 letters on, an LF from
      // 5, NUL from 6 and x at 7. Line lengths run up to 2f bytes, and the final line break is
      // added at random.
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
  // The shared state must be released once the run returns.
  EXPECT_TRUE(DedupStateFree());
}

// The clock of the finished texts: the readings a test hands out in turn.
std::vector<uint32_t> g_ticks;
std::atomic<size_t> g_tick_calls{0};
uint32_t FakeTick() {
  // The counter is atomic, so calls from several threads each take their own index; once the
  // readings run out, the last one repeats.
  const size_t k = g_tick_calls++;
  return g_ticks[std::min(k, g_ticks.size() - 1)];
}

TEST(DedupJobTest, WholeSecondsAreTheFloorOfTheSignedMilliseconds) {
  struct Case {
    uint32_t start, end;
    const char* seconds;
  };
  // Elapsed time is end - start as unsigned 32 bits, read as signed milliseconds and floored to
  // seconds. 0xFFFFFF00 to 0x100 is 512 ms, giving 0; 5000 to 4999 is -1 ms, giving -1; 0x80000000
  // reads as -2147483648 ms, whose floor in seconds is -2147484.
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
  // Three failures: B.txt is missing, the folder itself is listed as an input, and D's output name
  // is taken by a folder. The error count rides on the last text, C's finished text.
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
  // When the last file is the one that fails, its failure text carries the count.
  EXPECT_EQ(last.status.back(), "无法读取 " + dir.File("B.txt") + "（有1个文件出错）");
}

TEST(DedupJobTest, APathListedTwiceIsDoneTwice) {
  TempDir dir;
  WriteBytes(dir.File("A.txt"), "b\r\na\r\nb\r\n");
  const Outcome run = RunDedup({dir.File("A.txt"), dir.File("A.txt")});
  EXPECT_TRUE(run.result.ok());
  // Four texts, a start and a finish for each listing; the second pass rewrites the same output
  // with the same bytes.
  EXPECT_EQ(run.status.size(), 4u);
  EXPECT_EQ(ReadBytes(dir.File("A(去重复).txt")), "b\r\na\r\n");
}

TEST(DedupJobTest, TheHintStartsNothingAndAClickStartsTheJob) {
  HeadlessForm form;
  BindFeedbackHandlers(form);
  // With an empty box, a click only shows the hint and starts nothing.
  EXPECT_EQ(ClickStartButton(form, JobKind::kDedup, nullptr), ClickOutcome::kHintShown);
  TempDir dir;
  WriteBytes(dir.File("A.txt"), "z\r\nz\r\ny");
  form.SetBoxText(Box::编辑框去重复, dir.File("A.txt") + "\r\n");
  // Here the job runs on a thread of its own, so the test polls for up to about 10 s for the
  // finished text, then up to about 5 s for the state to be released.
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
    // Zero or one helper threads may start while the tuning asks for four seats; the job thread
    // must do the rest of the work and still match the model.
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
  // Closing the UI first means no feedback handler runs during the job.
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
      // The middle line differs for each file, so no two inputs are the same text.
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
    // Both runs share one process, yet each form records only its own texts: two per file, in list
    // order.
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
  // The hook releases the shared state while the job's workers may still be running; the output
  // must still match the model and the state must end up free.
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
  // With no operand, dedup is a usage error.
  EXPECT_EQ(RunCli({"dedup"}, dir.path()).exit_code, 2);
}

// ---- beyond memory ---------------------------------------------------------

// A file's output with the budget given, and what the disk mode did.
struct BudgetRun {
  std::string output;
  DedupDiskStats disk;
  Outcome outcome;
};

// The budget holds only for this run and is restored on return; the output is read back from the
// file next to the input.
BudgetRun DedupWithBudget(const std::string& path, uint64_t budget,
                          const DedupTuning& tuning = {}) {
  ScopedMemoryBudget scoped(budget);
  BudgetRun run;
  run.outcome = RunDedup({path}, {.tuning = tuning, .disk_stats = &run.disk});
  run.output = ReadBytes(OutputOf(path));
  return run;
}

// Budgets from 128 bytes up, by a tenth, until the file is done in memory.
template <class F>
void ForEveryBudget(const std::string& path, F&& each) {
  // Budgets grow by a tenth, truncated, so 128, 140, 154, and on. The first budget that needs no
  // disk ends the loop and is still passed to each; a file that never fits in memory would keep
  // the loop going.
  for (double budget = 128;; budget *= 1.1) {
    const BudgetRun run = DedupWithBudget(path, static_cast<uint64_t>(budget));
    each(static_cast<uint64_t>(budget), run);
    if (run.disk.files == 0) return;
  }
}

std::string GbkLines() {
  // 中文 and 表| in GBK; 0x7C (|) and 0x5C (\) as trail bytes.
  return "\xD6\xD0\xCE\xC4\r\n\xB1\xED|\r\n\x95\x5C\r\n\xD6\xD0\xCE\xC4\r\n\x95\x5C";
}

TEST(DedupJobTest, OnDiskTheBytesAreThoseOfMemoryForEveryBudget) {
  std::string mixed;
  // 3000 lines of at most 1200 distinct values, with repeats scattered across the file.
  for (int i = 0; i < 3000; ++i) mixed += std::to_string(i * 7919 % 1200) + "\r\n";
  std::string one_line_many_times;
  for (int i = 0; i < 4000; ++i) {
    // Mostly "same", with a distinct line wherever i % 500 is 7, so the output holds nine lines.
    one_line_many_times += i % 500 == 7 ? "other" + std::to_string(i) + "\r\n" : "same\r\n";
  }
  const std::string long_line(20000, 'L');
  const std::map<std::string, std::string> inputs = {
      {"empty", ""},
      {"one line", "only"},
      {"one break", "\r\n"},
      {"no final break", mixed + "tail\r\n0\r\ntail"},
      {"nul and lone cr lf", "a\0b\r\na\0c\r\na\0b\r\na\rb\r\na\nb\r\na\rb\r\n\n\r\n\n\r\r\n\r"s},
      {"gbk", GbkLines()},
      {"numbers", mixed},
      {"one line many times", one_line_many_times},
      {"long lines", mixed + long_line + "\r\n" + mixed + long_line + "x\r\n" + long_line},
  };
  TempDir dir;
  std::set<int> runs_seen;
  bool chunked = false;
  size_t done = 0;
  for (const auto& [name, bytes] : inputs) {
    const std::string path = dir.File(name + ".txt");
    WriteBytes(path, bytes);
    // A budget of 2^40 bytes keeps the work in memory, and that output is the reference for every
    // smaller budget.
    const std::string in_memory = DedupWithBudget(path, uint64_t{1} << 40).output;
    ASSERT_EQ(in_memory, Model(bytes)) << name;
    ForEveryBudget(path, [&](uint64_t budget, const BudgetRun& run) {
      EXPECT_TRUE(run.outcome.result.ok()) << name << ", budget " << budget;
      EXPECT_EQ(run.output, in_memory) << name << ", budget " << budget;
      if (run.disk.files == 0) return;
      // Records how many runs each disk pass wrote, and whether any run needed more than one
      // chunk.
      runs_seen.insert(run.disk.runs);
      chunked = chunked || run.disk.chunks > run.disk.runs;
    });
    // Each input adds itself and its output to the folder; any temporary file left behind would
    // break the count.
    done += 2;
    EXPECT_EQ(ListDir(dir.path()).size(), done) << "only inputs and outputs: " << name;
  }
  // The budgets gave one run, two, many, and runs that needed several chunks.
  EXPECT_TRUE(runs_seen.contains(1));
  EXPECT_TRUE(runs_seen.contains(2));
  EXPECT_GE(*runs_seen.rbegin(), 64);
  EXPECT_TRUE(chunked);
}

TEST(DedupJobTest, OnDiskRandomFilesAgainstMemory) {
  std::mt19937_64 gen(20261213);
  const char letters[] = {'0', '1', '2', '\r', '\n', '\0', 'x'};
  TempDir dir;
  for (int f = 0; f < 40; ++f) {
    std::string text;
    const int lines = static_cast<int>(gen() % 4000);
    const int alphabet = 3 + f % 5;
    for (int i = 0; i < lines; ++i) {
      const size_t len = gen() % (1 + f % 9 * 3);
      for (size_t k = 0; k < len; ++k) text += letters[gen() % alphabet];
      if (i + 1 < lines || gen() % 2) text += "\r\n";
    }
    const std::string path = dir.File("r" + std::to_string(f) + ".txt");
    WriteBytes(path, text);
    const std::string in_memory = DedupWithBudget(path, uint64_t{1} << 40).output;
    // Budgets from 256 to 40255 bytes; the check below requires each file to go through the disk.
    const uint64_t budget = 256 + gen() % 40000;
    const BudgetRun run = DedupWithBudget(path, budget);
    EXPECT_EQ(run.disk.files, 1) << f;
    EXPECT_EQ(run.output, in_memory) << f << ", budget " << budget;
  }
}

// Records the labels raised, in order, and runs their handlers.
struct LabelLog {
  // Handlers can be raised from other threads, so the log is guarded.
  std::mutex mu;
  std::vector<FeedbackLabel> raised;

  void Bind(HeadlessForm& form) {
    BindFeedbackHandlers(form);
    // Only the job's two labels are wrapped, and each one is logged before its real handler runs.
    for (FeedbackLabel label : {FeedbackLabel::标签处理去重复, FeedbackLabel::标签清除集哈希表}) {
      FeedbackHandler real = DedupFeedbackHandler(label);
      form.BindFeedback(label, [this, label, real](int32_t a, int32_t b) {
        {
          std::lock_guard lock(mu);
          raised.push_back(label);
        }
        return real(a, b);
      });
    }
  }
};

TEST(DedupJobTest, OnDiskTheTextsAndLabelsAreThoseOfMemory) {
  TempDir dir;
  const std::string text = BigText();
  WriteBytes(dir.File("A.txt"), text);
  WriteBytes(dir.File("B.txt"), "b\r\nb\r\n");
  WriteBytes(dir.File("D(去重复).txt"), "");
  const std::vector<std::string> paths = {dir.File("A.txt"), dir.File("missing.txt"),
                                          dir.File("B.txt")};
  auto run = [&](uint64_t budget, DedupDiskStats* stats) {
    ScopedMemoryBudget scoped(budget);
    HeadlessForm form;
    LabelLog log;
    log.Bind(form);
    std::string box;
    for (const std::string& p : paths) box += p + "\r\n";
    form.SetBoxText(Box::编辑框去重复, box);
    // 1000 to 3500 is 2500 ms, so both runs show the same whole seconds.
    g_ticks = {1000, 3500};
    g_tick_calls = 0;
    const JobResult result = DedupJob(form, {.tick = &FakeTick, .disk_stats = stats});
    EXPECT_EQ(result.failed_files, 1);
    std::lock_guard lock(log.mu);
    return std::pair{form.status_history(), log.raised};
  };
  const auto in_memory = run(uint64_t{1} << 40, nullptr);
  DedupDiskStats stats;
  // At 20000 bytes both A.txt and B.txt go through the disk; the missing file is not counted.
  const auto on_disk = run(20000, &stats);
  EXPECT_EQ(stats.files, 2);
  EXPECT_EQ(on_disk.first, in_memory.first);
  EXPECT_EQ(on_disk.second, in_memory.second);
  // Two labels for each of the two files that were done.
  EXPECT_EQ(on_disk.second.size(), 4u);
  EXPECT_TRUE(ReadBytes(dir.File("A(去重复).txt")) == Model(text));
  EXPECT_TRUE(DedupStateFree());
}

// The system's files, but the outputs beside the picked target hold only
// `room` bytes between them, as on a nearly full disk.
class NearlyFullDisk : public testing::SystemFilesBut {
 public:
  explicit NearlyFullDisk(uint64_t room) : room_(room) {}
  // Outputs the system could not create are returned as they are and not counted; every other
  // output is wrapped with the room limit.
  std::unique_ptr<OutputBody> CreateOutput(const std::string& target) override {
    std::unique_ptr<OutputBody> body = SystemFiles().CreateOutput(target);
    if (body == nullptr) return body;
    ++created_;
    return std::make_unique<testing::LimitedRoomBody>(std::move(body), room_);
  }
  int created() const { return created_; }
  uint64_t room() const { return room_; }

 private:
  uint64_t room_;
  int created_ = 0;
};

TEST(DedupJobTest, OnDiskAFullDiskLeavesTheOldOutputAndNoFile) {
  TempDir dir;
  const std::string text = BigText();
  WriteBytes(dir.File("A.txt"), text);
  // What the disk mode writes in all: runs, record, marks and output.
  uint64_t total = 0;
  {
    // Unlimited room: whatever room() has fallen by when the run ends is the total the disk mode
    // wrote.
    NearlyFullDisk disk(UINT64_MAX);
    ScopedFileSystem use(disk);
    ScopedMemoryBudget budget(64 << 10);
    ASSERT_TRUE(RunDedup({dir.File("A.txt")}).result.ok());
    total = UINT64_MAX - disk.room();
  }
  // The disk fills while the runs are written, while their record and marks
  // are, and while the output is; named temporary files as well as unnamed.
  for (const bool named : {false, true}) {
    // Rooms of 100 bytes, half, three quarters and one byte short of the total make the disk fill
    // in different phases, the last one on the final byte.
    for (const uint64_t room : {uint64_t{100}, total / 2, total * 3 / 4, total - 1}) {
      WriteBytes(dir.File("A(去重复).txt"), "old");
      // Switches to named temporary files for this case; the setting is reset after each run so
      // that later cases start unnamed.
      UseNamedTemporaryFilesForTesting(named);
      NearlyFullDisk disk(room);
      DedupDiskStats stats;
      Outcome run;
      {
        ScopedFileSystem use(disk);
        ScopedMemoryBudget budget(64 << 10);
        run = RunDedup({dir.File("A.txt")}, {.disk_stats = &stats});
      }
      UseNamedTemporaryFilesForTesting(false);
      EXPECT_EQ(stats.files, 1);
      // More outputs than the single final one show that the runs, their record and the marks were
      // written beside it.
      EXPECT_GT(disk.created(), 3) << "runs, record and marks beside the output";
      EXPECT_EQ(run.status.back(), "无法写入 " + dir.File("A(去重复).txt") + "（有1个文件出错）")
          << room << (named ? ", named" : "");
      EXPECT_EQ(ReadBytes(dir.File("A(去重复).txt")), "old");
      EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"A(去重复).txt", "A.txt"}));
      EXPECT_TRUE(DedupStateFree());
    }
  }
}

TEST(DedupJobTest, OnDiskProgressMovesThroughEveryPass) {
  TempDir dir;
  const std::string text = BigText();
  WriteBytes(dir.File("A.txt"), text);
  const uint64_t size = text.size();
  // Progress is reported every 4096 bytes, so a pass over the file gives many figures.
  ScopedProgressStep step(4096);
  std::mutex mu;
  std::vector<ProgressSnapshot> seen;
  DedupDiskStats stats;
  {
    ScopedProgressListener listen([&] {
      const ProgressSnapshot now = CurrentProgress();
      std::lock_guard lock(mu);
      seen.push_back(now);
    });
    // Limits memory for the listener's whole lifetime, so every snapshot comes from the disk mode.
    ScopedMemoryBudget budget(32 << 10);  // below the file's size: never mapped
    ASSERT_TRUE(RunDedup({dir.File("A.txt")}, {.disk_stats = &stats}).result.ok());
  }
  EXPECT_EQ(stats.files, 1);
  std::lock_guard lock(mu);
  // Three passes over the bytes, each counted as it goes: figures inside each
  // third, and all of it done before the run ends.
  uint64_t total = 0;
  // Counts the figures that fall in each of the three passes.
  int thirds[3] = {0, 0, 0};
  uint64_t last_done = 0;
  for (const ProgressSnapshot& p : seen) {
    // Snapshots taken while no job runs carry no figures for this run.
    if (p.running == 0) continue;
    total = std::max(total, p.total);
    EXPECT_GE(p.done, last_done);
    last_done = p.done;
    // done * 3 / (3 * size) is the index of the pass: for a 1000-byte file, 1500 bytes done gives
    // 4500 / 3000 = 1, the second pass.
    if (p.done > 0 && p.done < 3 * size) ++thirds[p.done * 3 / (3 * size)];
  }
  EXPECT_EQ(total, 3 * size);
  EXPECT_EQ(last_done, total);
  for (int third : thirds) EXPECT_GT(third, 3);
  EXPECT_TRUE(ReadBytes(dir.File("A(去重复).txt")) == Model(text));
}

}  // namespace
}  // namespace quarnel
