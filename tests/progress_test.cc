// The progress figure of running jobs: every job plans its bytes at its
// start, moves within a large file through each of its phases, never counts
// more than it planned, gives its figures back when it ends, and adds up with
// other jobs running at the same time, whichever way it was started.
// A listener on every change of the figure, and a file system that holds an
// opening until the test lets it go, make every step visible without timing.
#include "core/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/file_io.h"
#include "core/form_state.h"
#include "jobs/registry.h"
#include "jobs/shuffle.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing::ListDir;
using testing::ReadBytes;
using testing::ScopedCwd;
using testing::TempDir;
using testing::WriteBytes;

// Small steps, so that files of a few megabytes take many.
constexpr uint64_t kTestStep = 64 << 10;

// Lines of numbers, about `bytes` long, with repeats; the same for a seed.
std::string Numbers(size_t bytes, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::string text;
  text.reserve(bytes + 16);
  while (text.size() < bytes) text += std::to_string(13800000000 + gen() % 300000) + "\r\n";
  return text;
}

// Lines of three fields cut by '|'.
std::string Records(size_t bytes, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::string text;
  text.reserve(bytes + 64);
  while (text.size() < bytes) {
    text += std::to_string(gen() % 100000) + "|name" + std::to_string(gen() % 977) + "|" +
            std::to_string(13800000000 + gen() % 300000) + "\r\n";
  }
  return text;
}

// Every figure the listener was called for, in order, each taken when it was.
class Recorder {
 public:
  void Record() {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back(CurrentProgress());
    changed_.notify_all();
  }
  std::vector<ProgressSnapshot> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  // Waits until no job runs; false when none ended within a minute (a hang).
  bool AwaitIdle() {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::minutes(1),
                             [] { return CurrentProgress().running == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<ProgressSnapshot> seen_;
};

// The system's files, except that opening a held path waits until the test
// lets it go.
class GatedFiles : public testing::SystemFilesBut {
 public:
  explicit GatedFiles(std::set<std::string> held) : held_(std::move(held)) {}

  std::unique_ptr<ReadableFile> OpenForReading(const std::string& path) override {
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (held_.count(path) > 0) {
        arrived_.insert(path);
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_.count(path) > 0; });
      }
    }
    return SystemFiles().OpenForReading(path);
  }

  // Waits until a job tries to open path; false after a minute (a hang).
  bool AwaitArrival(const std::string& path) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::minutes(1),
                             [&] { return arrived_.count(path) > 0; });
  }

  void Release(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    released_.insert(path);
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::set<std::string> held_;
  std::set<std::string> arrived_;
  std::set<std::string> released_;
};

uint64_t SizeOf(const std::string& path) { return ReadBytes(path).size(); }

std::map<std::string, std::string> FolderContent(const TempDir& dir) {
  std::map<std::string, std::string> content;
  for (const std::string& name : ListDir(dir.path())) content[name] = ReadBytes(dir.File(name));
  return content;
}

struct JobCase {
  const char* name;
  // Writes the inputs into dir and fills the boxes.
  void (*set_up)(const TempDir& dir, HeadlessForm& form);
  JobResult (*run)(FormState& form);
  // The inputs in the order the job works on them, each with the times the
  // job goes through its bytes.
  std::vector<std::pair<const char*, uint64_t>> planned;
  // How many of them are planned before the job has done anything.
  size_t planned_at_start;
};

JobResult RunRegistered(FormState& form, JobKind kind) { return JobFor(kind).run(form); }

const std::vector<JobCase>& JobCases() {
  static const std::vector<JobCase> cases = {
      {"filter",
       [](const TempDir& dir, HeadlessForm& form) {
         WriteBytes(dir.File("L.txt"), Numbers(300 << 10, 1));
         WriteBytes(dir.File("B.txt"), Numbers(3 << 20, 2));
         WriteBytes(dir.File("C.txt"), Numbers(1 << 20, 3));
         form.SetBoxText(Box::编辑框选择筛选文件, dir.File("L.txt"));
         form.SetBoxText(Box::编辑框添加被筛选文件,
                         dir.File("B.txt") + "\r\n" + dir.File("C.txt") + "\r\n");
       },
       [](FormState& form) { return RunRegistered(form, JobKind::kFilter); },
       {{"L.txt", 1}, {"B.txt", 1}, {"C.txt", 1}},
       1},
      {"remove-sent",
       [](const TempDir& dir, HeadlessForm& form) {
         WriteBytes(dir.File("L.txt"), Numbers(300 << 10, 1));
         WriteBytes(dir.File("B.txt"), Numbers(3 << 20, 2));
         WriteBytes(dir.File("C.txt"), Numbers(1 << 20, 3));
         form.SetBoxText(Box::编辑框选择已发名单文件, dir.File("L.txt"));
         form.SetBoxText(Box::编辑框添加已发被筛选文件,
                         dir.File("B.txt") + "\r\n" + dir.File("C.txt") + "\r\n");
       },
       [](FormState& form) { return RunRegistered(form, JobKind::kRemoveSent); },
       {{"L.txt", 1}, {"B.txt", 1}, {"C.txt", 1}},
       1},
      {"dedup",
       [](const TempDir& dir, HeadlessForm& form) {
         WriteBytes(dir.File("D.txt"), Numbers(3 << 20, 4));
         WriteBytes(dir.File("E.txt"), Numbers(1 << 20, 5));
         form.SetBoxText(Box::编辑框去重复,
                         dir.File("D.txt") + "\r\n" + dir.File("E.txt") + "\r\n");
       },
       [](FormState& form) { return RunRegistered(form, JobKind::kDedup); },
       {{"D.txt", 2}, {"E.txt", 2}},
       2},
      {"split",
       [](const TempDir& dir, HeadlessForm& form) {
         WriteBytes(dir.File("S.txt"), Numbers(3 << 20, 6));
         form.SetBoxText(Box::编辑框分割, dir.File("S.txt") + "\r\n");
         form.SetBoxText(Box::编辑框分割长度, "5000");
       },
       [](FormState& form) { return RunRegistered(form, JobKind::kSplit); },
       {{"S.txt", 1}},
       1},
      {"merge",
       [](const TempDir& dir, HeadlessForm& form) {
         WriteBytes(dir.File("M.txt"), Numbers(2 << 20, 7));
         WriteBytes(dir.File("N.txt"), Numbers(1 << 20, 8));
         form.SetBoxText(Box::编辑框合并, dir.File("M.txt") + "\r\n" + dir.File("N.txt") + "\r\n");
       },
       [](FormState& form) { return RunRegistered(form, JobKind::kMerge); },
       {{"M.txt", 1}, {"N.txt", 1}},
       2},
      // Larger: its output is written in buffers of megabytes.
      {"shuffle",
       [](const TempDir& dir, HeadlessForm& form) {
         WriteBytes(dir.File("R.txt"), Numbers(9 << 20, 9));
         form.SetBoxText(Box::编辑框打乱, dir.File("R.txt") + "\r\n");
       },
       [](FormState& form) { return ShuffleJobWithSeed(form, 7); },
       {{"R.txt", 3}},
       1},
      {"export",
       [](const TempDir& dir, HeadlessForm& form) {
         WriteBytes(dir.File("X.txt"), Records(3 << 20, 10));
         form.SetBoxText(Box::编辑框被替换文件, dir.File("X.txt") + "\r\n");
         form.SetBoxText(Box::编辑框导入分隔符, "|");
         form.SetBoxText(Box::编辑框导出分隔符, "");
         form.SetBoxText(Box::编辑框参数导出顺序, "3,1");
       },
       [](FormState& form) { return RunRegistered(form, JobKind::kExport); },
       {{"X.txt", 1}},
       1},
  };
  return cases;
}

void PrintTo(const JobCase& c, std::ostream* os) { *os << c.name; }

class JobProgressTest : public ::testing::TestWithParam<JobCase> {};

TEST_P(JobProgressTest, PlansEarlyMovesWithinFilesAndEndsAtZero) {
  const JobCase& c = GetParam();
  // A run without the listener or small steps gives the outputs to expect.
  TempDir plain_dir;
  {
    ScopedCwd cwd(plain_dir.path());
    HeadlessForm form;
    BindFeedbackHandlers(form);
    c.set_up(plain_dir, form);
    ASSERT_TRUE(c.run(form).ok());
  }

  TempDir dir;
  ScopedCwd cwd(dir.path());
  HeadlessForm form;
  BindFeedbackHandlers(form);
  c.set_up(dir, form);
  uint64_t planned_at_start = 0;
  uint64_t planned = 0;
  for (size_t i = 0; i < c.planned.size(); ++i) {
    const uint64_t bytes = SizeOf(dir.File(c.planned[i].first)) * c.planned[i].second;
    planned += bytes;
    if (i < c.planned_at_start) planned_at_start += bytes;
  }
  uint64_t passes = 1;
  for (const auto& [name, times] : c.planned) passes = std::max(passes, times);

  Recorder recorder;
  {
    ScopedProgressStep step(kTestStep);
    ScopedProgressListener listen([&recorder] { recorder.Record(); });
    ASSERT_TRUE(c.run(form).ok());
  }
  const ProgressSnapshot after = CurrentProgress();
  EXPECT_EQ(after.running, 0);
  EXPECT_EQ(after.done, 0u);
  EXPECT_EQ(after.total, 0u);

  const std::vector<ProgressSnapshot> seen = recorder.seen();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back().running, 0) << "the end of the run is seen";
  EXPECT_EQ(seen.back().total, 0u);
  uint64_t last_done = 0;
  uint64_t last_total = 0;
  bool started = false;
  std::vector<bool> part_seen(2 * passes, false);
  for (const ProgressSnapshot& s : seen) {
    if (s.running == 0) continue;
    ASSERT_EQ(s.running, 1);
    ASSERT_LE(s.done, s.total);
    ASSERT_GE(s.done, last_done) << "done never goes back";
    ASSERT_GE(s.total, last_total);
    if (s.done > 0 && !started) {
      started = true;
      EXPECT_EQ(s.total, planned_at_start) << "planned before the first byte was done";
    }
    last_done = s.done;
    last_total = s.total;
    if (s.done < planned) part_seen[s.done * part_seen.size() / planned] = true;
  }
  EXPECT_EQ(last_total, planned);
  EXPECT_EQ(last_done, planned) << "every planned byte was done";
  // Each share of the work, as many as twice the passes, shows the figure
  // standing in it: it moves within each file and each phase.
  for (size_t k = 0; k < part_seen.size(); ++k) {
    EXPECT_TRUE(part_seen[k]) << "nothing done between " << k << "/" << part_seen.size()
                              << " and " << k + 1 << "/" << part_seen.size();
  }
  EXPECT_EQ(FolderContent(dir), FolderContent(plain_dir)) << "the same outputs";
}

INSTANTIATE_TEST_SUITE_P(AllJobs, JobProgressTest, ::testing::ValuesIn(JobCases()),
                         [](const ::testing::TestParamInfo<JobCase>& param) {
                           std::string name = param.param.name;
                           std::erase(name, '-');
                           return name;
                         });

// Two jobs, each held at the opening of its first input: their figures add
// up, and one that ends takes its own out and leaves the other's.
TEST(ProgressTest, JobsRunningAtOnceAddUp) {
  TempDir dir;
  WriteBytes(dir.File("D.txt"), Numbers(1 << 20, 11));
  WriteBytes(dir.File("X.txt"), Records(1 << 20, 12));
  GatedFiles files({dir.File("D.txt"), dir.File("X.txt")});
  ScopedFileSystem use(files);
  HeadlessForm dedup_form;
  BindFeedbackHandlers(dedup_form);
  dedup_form.SetBoxText(Box::编辑框去重复, dir.File("D.txt") + "\r\n");
  HeadlessForm export_form;
  export_form.SetBoxText(Box::编辑框被替换文件, dir.File("X.txt") + "\r\n");
  export_form.SetBoxText(Box::编辑框导入分隔符, "|");
  export_form.SetBoxText(Box::编辑框参数导出顺序, "2");

  std::thread dedup([&] { EXPECT_TRUE(JobFor(JobKind::kDedup).run(dedup_form).ok()); });
  std::thread exporter([&] { EXPECT_TRUE(JobFor(JobKind::kExport).run(export_form).ok()); });
  const uint64_t dedup_total = 2 * SizeOf(dir.File("D.txt"));
  const uint64_t export_total = SizeOf(dir.File("X.txt"));
  const bool both_arrived = files.AwaitArrival(dir.File("D.txt")) &&
                            files.AwaitArrival(dir.File("X.txt"));
  EXPECT_TRUE(both_arrived);
  if (both_arrived) {
    const ProgressSnapshot both = CurrentProgress();
    EXPECT_EQ(both.running, 2);
    EXPECT_EQ(both.total, dedup_total + export_total);
    EXPECT_EQ(both.done, 0u);
  }

  files.Release(dir.File("X.txt"));
  exporter.join();
  const ProgressSnapshot one = CurrentProgress();
  EXPECT_EQ(one.running, 1);
  EXPECT_EQ(one.total, dedup_total);
  EXPECT_EQ(one.done, 0u);

  files.Release(dir.File("D.txt"));
  dedup.join();
  const ProgressSnapshot none = CurrentProgress();
  EXPECT_EQ(none.running, 0);
  EXPECT_EQ(none.total, 0u);
  EXPECT_EQ(none.done, 0u);
  EXPECT_FALSE(ReadBytes(dir.File("X(替换后).txt")).empty());
  EXPECT_FALSE(ReadBytes(dir.File("D(去重复).txt")).empty());
}

// A run started by a start button counts as a command-line run does.
TEST(ProgressTest, StartButtonRunIsCounted) {
  TempDir dir;
  WriteBytes(dir.File("L.txt"), Numbers(100 << 10, 13));
  WriteBytes(dir.File("B.txt"), Numbers(1 << 20, 14));
  GatedFiles files({dir.File("L.txt")});
  ScopedFileSystem use(files);
  Recorder recorder;
  ScopedProgressListener listen([&recorder] { recorder.Record(); });
  HeadlessForm form;
  form.SetBoxText(Box::编辑框选择筛选文件, dir.File("L.txt"));
  form.SetBoxText(Box::编辑框添加被筛选文件, dir.File("B.txt") + "\r\n");
  ASSERT_EQ(ClickStartButton(form, JobKind::kFilter, nullptr), ClickOutcome::kStarted);
  const bool arrived = files.AwaitArrival(dir.File("L.txt"));
  EXPECT_TRUE(arrived);
  const ProgressSnapshot held = CurrentProgress();
  EXPECT_EQ(held.running, 1);
  EXPECT_EQ(held.total, SizeOf(dir.File("L.txt"))) << "the list file, before the files' box is read";
  files.Release(dir.File("L.txt"));
  ASSERT_TRUE(recorder.AwaitIdle());
  EXPECT_EQ(CurrentProgress().total, 0u);
  EXPECT_EQ(form.status(), "所有文件筛选完成 ");
  // The list file, then the list and the files.
  uint64_t most = 0;
  for (const ProgressSnapshot& s : recorder.seen()) most = std::max(most, s.total);
  EXPECT_EQ(most, SizeOf(dir.File("L.txt")) + SizeOf(dir.File("B.txt")));
}

// A file that grew or shrank between the plan and its reading: done stays
// within the total and still reaches it at the end.
TEST(ProgressTest, FileSizeChangedSincePlanned) {
  struct Case {
    const char* name;
    size_t new_size;
  };
  const std::vector<Case> cases = {
      {"grew", 3 << 20},
      {"shrank", 200 << 10},
      {"emptied", 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    WriteBytes(dir.File("M.txt"), Numbers(1 << 20, 15));
    WriteBytes(dir.File("N.txt"), Numbers(1 << 20, 16));
    GatedFiles files({dir.File("M.txt")});
    ScopedFileSystem use(files);
    ScopedProgressStep step(kTestStep);
    Recorder recorder;
    ScopedProgressListener listen([&recorder] { recorder.Record(); });
    HeadlessForm form;
    form.SetBoxText(Box::编辑框合并, dir.File("M.txt") + "\r\n" + dir.File("N.txt") + "\r\n");
    std::thread merge([&] { EXPECT_TRUE(JobFor(JobKind::kMerge).run(form).ok()) << c.name; });
    EXPECT_TRUE(files.AwaitArrival(dir.File("M.txt"))) << c.name;
    const uint64_t planned = CurrentProgress().total;
    const std::string changed = Numbers(c.new_size, 17).substr(0, c.new_size);
    WriteBytes(dir.File("M.txt"), changed);
    files.Release(dir.File("M.txt"));
    merge.join();
    EXPECT_EQ(ReadBytes(dir.File("合并.txt")).substr(0, changed.size()), changed) << c.name;

    ProgressSnapshot last;
    for (const ProgressSnapshot& s : recorder.seen()) {
      if (s.running == 0) continue;
      EXPECT_LE(s.done, s.total) << c.name;
      last = s;
    }
    EXPECT_EQ(last.total, planned) << c.name << ": the plan stands";
    EXPECT_EQ(last.done, planned) << c.name << ": the run ends with all of it done";
  }
}

// Split pieces beyond what a job may hold open are copied out at the end:
// work on top of the plan, added to it and counted piece by piece.
TEST(ProgressTest, SplitPiecesCopiedOutAtTheEndAreCounted) {
  class TwoHeldOutputs : public testing::SystemFilesBut {
   public:
    size_t HeldOutputLimit() override { return 2; }
  };
  TwoHeldOutputs files;
  ScopedFileSystem use(files);
  TempDir dir;
  WriteBytes(dir.File("A.txt"), Numbers(1 << 20, 19));  // lines of 13 bytes
  const uint64_t size = SizeOf(dir.File("A.txt"));
  const uint64_t spilled = size - 2 * 2000 * 13;  // all but the first two pieces
  ScopedProgressStep step(kTestStep);
  Recorder recorder;
  ScopedProgressListener listen([&recorder] { recorder.Record(); });
  HeadlessForm form;
  form.SetBoxText(Box::编辑框分割, dir.File("A.txt") + "\r\n");
  form.SetBoxText(Box::编辑框分割长度, "2000");
  ASSERT_TRUE(JobFor(JobKind::kSplit).run(form).ok());
  EXPECT_EQ(ReadBytes(dir.File("A(分割3).txt")), ReadBytes(dir.File("A.txt")).substr(2 * 26000, 26000));

  ProgressSnapshot last;
  std::set<uint64_t> copying;
  for (const ProgressSnapshot& s : recorder.seen()) {
    if (s.running == 0) continue;
    EXPECT_LE(s.done, s.total);
    if (s.done > size && s.done < size + spilled) copying.insert(s.done);
    last = s;
  }
  EXPECT_EQ(last.total, size + spilled);
  EXPECT_EQ(last.done, last.total);
  EXPECT_GE(copying.size(), 10u) << "counted piece by piece";
}

// What JobProgress does with its files: sizes without opening them, a file
// that did not count its work, and no count beyond the total.
TEST(ProgressTest, PlannedFilesCountWhenTheNextStarts) {
  TempDir dir;
  WriteBytes(dir.File("a.txt"), std::string(100, 'a'));
  WriteBytes(dir.File("b.txt"), std::string(50, 'b'));
  {
    JobProgress run;
    run.PlanFiles({dir.File("a.txt"), dir.File("gone.txt"), dir.path(), "", dir.File("b.txt")},
                  2);
    EXPECT_EQ(run.total(), 300u);
    run.StartFile();  // a
    run.Advance(30);
    EXPECT_EQ(run.done(), 30u);
    run.StartFile();  // gone: a's share is done
    EXPECT_EQ(run.done(), 200u);
    run.StartFile();
    run.StartFile();
    run.StartFile();  // b
    EXPECT_EQ(run.done(), 200u);
    run.Advance(1000);
    EXPECT_EQ(run.done(), 300u);

    JobProgress other;
    other.Plan(40);
    other.Advance(10);
    const ProgressSnapshot both = CurrentProgress();
    EXPECT_EQ(both.running, 2);
    EXPECT_EQ(both.total, 340u);
    EXPECT_EQ(both.done, 310u);
  }
  const ProgressSnapshot none = CurrentProgress();
  EXPECT_EQ(none.running, 0);
  EXPECT_EQ(none.total, 0u);
  EXPECT_EQ(none.done, 0u);
}

// The files, but for one input that gives its first half and then fails.
class HalfReadableFiles : public testing::SystemFilesBut {
 public:
  explicit HalfReadableFiles(std::string path) : path_(std::move(path)) {}
  std::unique_ptr<ReadableFile> OpenForReading(const std::string& path) override {
    std::unique_ptr<ReadableFile> file = SystemFiles().OpenForReading(path);
    if (file == nullptr || path != path_) return file;
    return std::make_unique<testing::HalfReadableFile>(std::move(file));
  }

 private:
  std::string path_;
};

// A copy whose input counts its reads goes in steps: each is counted, and an
// input that fails after some steps leaves the output as it stood before the
// copy.
TEST(ProgressTest, CountedCopyGoesInSteps) {
  struct Case {
    const char* name;
    bool fails_half_way;
  };
  for (const Case& c : {Case{"whole", false}, Case{"fails half-way", true}}) {
    TempDir dir;
    const std::string input = Numbers(1 << 20, 18);
    WriteBytes(dir.File("in.txt"), input);
    HalfReadableFiles half(dir.File("in.txt"));
    testing::SystemFilesBut whole;
    ScopedFileSystem use(c.fails_half_way ? static_cast<FileSystem&>(half) : whole);
    ScopedProgressStep step(4 << 10);
    Recorder recorder;
    ScopedProgressListener listen([&recorder] { recorder.Record(); });
    {
      JobProgress run;
      run.Plan(input.size());
      OutputFile out;
      ASSERT_TRUE(out.Open(dir.File("out.txt")));
      ASSERT_TRUE(out.Write("head\r\n"));
      InputFile in;
      in.CountReadsIn(&run);
      ASSERT_TRUE(in.Open(dir.File("in.txt")));
      bool read_failed = false;
      EXPECT_EQ(out.CopyFrom(in, read_failed), !c.fails_half_way) << c.name;
      EXPECT_EQ(read_failed, c.fails_half_way) << c.name;
      ASSERT_TRUE(out.Write("tail\r\n"));
      ASSERT_TRUE(out.Commit());
      // What a failed step brought is not counted: it was taken back out.
      if (c.fails_half_way) {
        EXPECT_LE(run.done(), input.size() / 2) << c.name;
      } else {
        EXPECT_EQ(run.done(), input.size()) << c.name;
      }
    }
    EXPECT_EQ(ReadBytes(dir.File("out.txt")),
              c.fails_half_way ? "head\r\ntail\r\n" : "head\r\n" + input + "tail\r\n")
        << c.name;
    std::set<uint64_t> steps;
    for (const ProgressSnapshot& s : recorder.seen()) {
      if (s.done > 0 && s.done < input.size() / 2) steps.insert(s.done);
    }
    EXPECT_GE(steps.size(), 4u) << c.name << ": counted step by step";
  }
}

}  // namespace
}  // namespace quarnel
