// Every job against every fault the file system can throw at it: a read
// that fails part-way through an input, a disk that fills up while an output
// is written, a flush that fails and a final rename that fails. The job must
// name the file, leave the old output as it was and no temporary file, and go
// on with the next input as if the failed one had not been listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/verbs.h"
#include "core/file_io.h"
#include "core/memory_budget.h"
#include "core/progress.h"
#include "core/platform/file_system.h"
#include "jobs/registry.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing::ReadBytes;
using testing::ScopedCwd;
using testing::TempDir;
using testing::WriteBytes;

enum class Fault { kReadPartWay, kDiskFull, kFlush, kRename };

// The system's files, with one fault for the paths a predicate picks.
class FaultyFiles : public testing::SystemFilesBut {
 public:
  FaultyFiles(Fault fault, std::function<bool(const std::string&)> picks)
      : fault_(fault), picks_(std::move(picks)) {}

  std::unique_ptr<ReadableFile> OpenForReading(const std::string& path) override {
    std::unique_ptr<ReadableFile> file = SystemFiles().OpenForReading(path);
    if (file == nullptr || fault_ != Fault::kReadPartWay || !picks_(path)) return file;
    return std::make_unique<testing::HalfReadableFile>(std::move(file));
  }

  std::unique_ptr<OutputBody> CreateOutput(const std::string& target) override {
    std::unique_ptr<OutputBody> body = SystemFiles().CreateOutput(target);
    if (body == nullptr || fault_ == Fault::kReadPartWay || !picks_(target)) return body;
    return std::make_unique<Writer>(std::move(body), *this);
  }

  size_t HeldOutputLimit() override { return 4; }  // spills pieces as well

 private:
  class Writer : public OutputBody {
   public:
    Writer(std::unique_ptr<OutputBody> body, FaultyFiles& files)
        : body_(std::move(body)), files_(files) {}
    bool Append(const char* data, size_t n) override {
      return files_.Take(n) && body_->Append(data, n);
    }
    // Byte by byte through Append, so that a full disk shows here too.
    int64_t AppendFrom(ReadableFile& in, bool& read_failed) override {
      read_failed = false;
      char buf[4096];
      int64_t total = 0;
      for (;;) {
        const int64_t r = in.Read(buf, sizeof buf);
        if (r == 0) return total;
        if (r < 0) {
          read_failed = true;
          return -1;
        }
        if (!Append(buf, static_cast<size_t>(r))) return -1;
        total += r;
      }
    }
    bool WriteAt(const char* data, size_t n, uint64_t offset) override {
      return body_->WriteAt(data, n, offset);
    }
    bool Truncate(uint64_t size) override { return body_->Truncate(size); }
    bool ReadBack(char* dst, size_t n, uint64_t offset) override {
      return body_->ReadBack(dst, n, offset);
    }
    bool Flush() override { return files_.fault_ != Fault::kFlush && body_->Flush(); }
    bool PutInPlace() override { return files_.fault_ != Fault::kRename && body_->PutInPlace(); }

   private:
    std::unique_ptr<OutputBody> body_;
    FaultyFiles& files_;
  };

  // The disk holds 1000 bytes of the picked outputs, whichever thread writes.
  bool Take(size_t n) {
    if (fault_ != Fault::kDiskFull) return true;
    std::lock_guard<std::mutex> lock(mu_);
    if (n > room_) return false;
    room_ -= n;
    return true;
  }

  Fault fault_;
  std::function<bool(const std::string&)> picks_;
  std::mutex mu_;
  size_t room_ = 1000;
};

struct JobCase {
  const char* verb;
  std::vector<std::pair<std::string, std::string>> options;
  bool list_first;     // filter and remove-sent take a list before the files
  bool single_output;  // merge: one output for all inputs, 合并.txt
};

const JobCase kJobs[] = {
    {"filter", {}, true, false},
    {"remove-sent", {}, true, false},
    {"dedup", {}, false, false},
    {"split", {{"-n", "300"}}, false, false},
    {"merge", {}, false, true},
    {"shuffle", {{"--seed", "7"}}, false, false},
    {"export", {{"--order", "2,1"}}, false, false},
};

struct FaultCase {
  const char* name;
  Fault fault;
};

const FaultCase kFaults[] = {
    {"ReadPartWay", Fault::kReadPartWay},
    {"DiskFull", Fault::kDiskFull},
    {"Flush", Fault::kFlush},
    {"Rename", Fault::kRename},
};

std::string Lines(const std::string& tag, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    text += tag + std::to_string(i % 700) + "|" + std::to_string(i) + "\r\n";
  }
  return text;
}

// Every file of a folder with its bytes; with its lines in sorted order for
// a shuffle, whose order depends on the file's place in the list.
std::map<std::string, std::string> Contents(const std::string& dir, bool sort_lines) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string bytes = ReadBytes(entry.path().string());
    if (sort_lines) {
      std::vector<std::string> lines;
      for (size_t at = 0; at < bytes.size();) {
        const size_t end = bytes.find('\n', at);
        const size_t next = end == std::string::npos ? bytes.size() : end + 1;
        lines.push_back(bytes.substr(at, next - at));
        at = next;
      }
      std::sort(lines.begin(), lines.end());
      bytes.clear();
      for (const std::string& line : lines) bytes += line;
    }
    files[entry.path().filename().string()] = std::move(bytes);
  }
  return files;
}

// The names whose bytes differ between two folders, for a short message.
std::vector<std::string> Differences(const std::map<std::string, std::string>& a,
                                     const std::map<std::string, std::string>& b) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : a) {
    const auto it = b.find(name);
    if (it == b.end() || it->second != bytes) names.push_back(name);
  }
  for (const auto& [name, bytes] : b) {
    if (!a.contains(name)) names.push_back(name);
  }
  return names;
}

// Inputs bad.txt and good.txt (and the list), and old outputs where bad's
// outputs go.
void Prepare(const TempDir& dir) {
  WriteBytes(dir.File("list.txt"), Lines("b", 500));
  WriteBytes(dir.File("bad.txt"), Lines("b", 3000));
  WriteBytes(dir.File("good.txt"), Lines("g", 2000));
  for (const char* old : {"bad(筛选).txt", "bad(去掉已发).txt", "bad(去重复).txt",
                          "bad(分割1).txt", "bad(分割3).txt", "bad(打乱).txt",
                          "bad(替换后).txt", "合并.txt"}) {
    WriteBytes(dir.File(old), std::string("old ") + old + "\r\n");
  }
}

struct RunResult {
  int exit_code;
  std::vector<std::string> history;
  std::vector<std::string> failures;  // "path: reason"
};

RunResult RunVerb(const JobCase& job, const TempDir& dir, bool with_bad) {
  const cli::Verb* verb = nullptr;
  for (const cli::Verb& v : cli::AllVerbs()) {
    if (v.name == job.verb) verb = &v;
  }
  EXPECT_NE(verb, nullptr);
  cli::Args args;
  for (const auto& [flag, value] : job.options) args.options[flag] = value;
  if (job.list_first) args.operands.push_back(dir.File("list.txt"));
  if (with_bad) args.operands.push_back(dir.File("bad.txt"));
  args.operands.push_back(dir.File("good.txt"));
  ScopedCwd cwd(dir.path());  // the merge writes 合并.txt here
  std::vector<std::string> failures;
  std::mutex mu;
  HeadlessForm form([](std::string_view) {},
                    [&](std::string_view path, std::string_view reason) {
                      std::lock_guard<std::mutex> lock(mu);
                      failures.push_back(std::string(path) + ": " + std::string(reason));
                    });
  BindFeedbackHandlers(form);
  const int code = verb->run(*verb, args, form);
  return {code, form.status_history(), failures};
}

void PrintTo(const JobCase& job, std::ostream* os) { *os << job.verb; }
void PrintTo(const FaultCase& fault, std::ostream* os) { *os << fault.name; }

class FaultTableTest
    : public ::testing::TestWithParam<std::tuple<JobCase, FaultCase, bool>> {};

TEST_P(FaultTableTest, NamesTheFileKeepsTheOldOutputAndGoesOn) {
  const auto& [job, fault, named] = GetParam();
  UseNamedTemporaryFilesForTesting(named);

  // What the run gives when the failed input had not been listed; for the
  // merge's own output failing, nothing at all.
  TempDir expected_dir;
  Prepare(expected_dir);
  const bool output_fails = fault.fault != Fault::kReadPartWay;
  if (!(job.single_output && output_fails)) RunVerb(job, expected_dir, false);

  TempDir dir;
  Prepare(dir);
  const std::string bad_input = dir.File("bad.txt");
  const std::string bad_output_prefix =
      job.single_output ? std::string("合并.txt") : dir.File("bad(");
  FaultyFiles files(fault.fault, [&](const std::string& path) {
    if (!output_fails) return path == bad_input;
    return job.single_output ? path.ends_with("/合并.txt") || path == "合并.txt"
                             : path.starts_with(bad_output_prefix);
  });
  RunResult run;
  {
    ScopedFileSystem use(files);
    run = RunVerb(job, dir, true);
  }
  UseNamedTemporaryFilesForTesting(false);

  EXPECT_EQ(run.exit_code, 1);
  const std::string failure = output_fails ? "无法写入 " + bad_output_prefix : "无法读取 " + bad_input;
  EXPECT_TRUE(std::any_of(run.history.begin(), run.history.end(),
                          [&](const std::string& s) { return s.starts_with(failure); }))
      << "no status starts with " << failure;
  EXPECT_TRUE(run.history.back().ends_with("（有1个文件出错）") ||
              run.history.back().starts_with("无法写入 "))
      << run.history.back();
  const bool shuffled = std::string_view(job.verb) == "shuffle";
  EXPECT_EQ(Differences(Contents(dir.path(), shuffled), Contents(expected_dir.path(), shuffled)),
            std::vector<std::string>{});
}

// Files that report no size and hold bytes all the same, as under /proc and
// on some network file systems: every job reads them to their end.
class ReportsNoSize : public testing::SystemFilesBut {
 public:
  std::unique_ptr<ReadableFile> OpenForReading(const std::string& path) override {
    std::unique_ptr<ReadableFile> file = SystemFiles().OpenForReading(path);
    if (file == nullptr) return nullptr;
    return std::make_unique<Reader>(std::move(file));
  }

 private:
  class Reader : public ReadableFile {
   public:
    explicit Reader(std::unique_ptr<ReadableFile> file) : file_(std::move(file)) {}
    bool regular() const override { return file_->regular(); }
    uint64_t reported_size() const override { return 0; }
    int64_t Read(char* dst, uint64_t n) override { return file_->Read(dst, n); }
    std::unique_ptr<FileMapping> Map(uint64_t size) override { return file_->Map(size); }

   private:
    std::unique_ptr<ReadableFile> file_;
  };
};

class SizeTest : public ::testing::TestWithParam<JobCase> {};

TEST_P(SizeTest, FilesThatReportNoSizeAreReadToTheEnd) {
  const JobCase& job = GetParam();
  TempDir expected_dir;
  Prepare(expected_dir);
  ASSERT_EQ(RunVerb(job, expected_dir, true).exit_code, 0);

  TempDir dir;
  Prepare(dir);
  ReportsNoSize files;
  RunResult run;
  {
    ScopedFileSystem use(files);
    run = RunVerb(job, dir, true);
  }
  EXPECT_EQ(run.exit_code, 0);
  const bool shuffled = std::string_view(job.verb) == "shuffle";
  EXPECT_EQ(Differences(Contents(dir.path(), shuffled), Contents(expected_dir.path(), shuffled)),
            std::vector<std::string>{});
}

#ifndef _WIN32
// (Windows refuses to cut a file that another program has mapped, and the
// test's own handles would keep it from being changed as on POSIX.)
// An input that another program cuts short or lengthens while the job has it
// open: as the job first reads or maps it, or some steps of progress later;
// in memory or through temporary files. A job may rightly give the outputs
// of the file as it was or as it became, if it read that version whole;
// otherwise it names the file unreadable because it changed, keeps the old
// outputs and goes on. Never a crash, a hang, or bytes the file never held.
enum class Change { kShrink, kGrow };

std::string Changed(const std::string& bytes, Change change) {
  if (change == Change::kShrink) return bytes.substr(0, bytes.size() / 3 + 1);  // mid-line
  return bytes + Lines("grown", 5000);
}

class ChangingFiles : public testing::SystemFilesBut {
 public:
  ChangingFiles(std::string path, Change change, int after_steps)
      : path_(std::move(path)), change_(change), after_steps_(after_steps) {}

  std::unique_ptr<ReadableFile> OpenForReading(const std::string& path) override {
    std::unique_ptr<ReadableFile> file = SystemFiles().OpenForReading(path);
    if (path != path_ || file == nullptr) return file;
    armed_ = true;
    return std::make_unique<Reader>(std::move(file), *this);
  }

  // Called after every change of the progress figure, on any thread.
  void Step() {
    if (armed_.load() && after_steps_ > 0 && steps_.fetch_add(1) + 1 == after_steps_) ChangeNow();
  }

  bool changed() const { return changed_.load(); }

 private:
  // Changes the file as the job maps it or has read some of it, when so
  // asked; the first bytes may be read on their own to look at the file.
  class Reader : public ReadableFile {
   public:
    Reader(std::unique_ptr<ReadableFile> file, ChangingFiles& files)
        : file_(std::move(file)), files_(files) {}
    bool regular() const override { return file_->regular(); }
    uint64_t reported_size() const override { return file_->reported_size(); }
    int64_t Read(char* dst, uint64_t n) override {
      if (taken_ >= (64 << 10) && files_.after_steps_ == 0) files_.ChangeNow();
      const int64_t r = file_->Read(dst, n);
      if (r > 0) taken_ += static_cast<uint64_t>(r);
      return r;
    }
    std::unique_ptr<FileMapping> Map(uint64_t size) override {
      std::unique_ptr<FileMapping> map = file_->Map(size);
      if (map != nullptr && files_.after_steps_ == 0) files_.ChangeNow();
      return map;
    }

   private:
    std::unique_ptr<ReadableFile> file_;
    ChangingFiles& files_;
    uint64_t taken_ = 0;
  };

  void ChangeNow() {
    if (changed_.exchange(true)) return;
    const std::string bytes = ReadBytes(path_);
    const std::string changed = Changed(bytes, change_);
    if (change_ == Change::kShrink) {
      std::filesystem::resize_file(path_, changed.size());
    } else {
      std::FILE* f = std::fopen(path_.c_str(), "ab");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(std::fwrite(changed.data() + bytes.size(), 1, changed.size() - bytes.size(), f),
                changed.size() - bytes.size());
      std::fclose(f);
    }
  }

  std::string path_;
  Change change_;
  int after_steps_;
  std::atomic<bool> armed_{false};
  std::atomic<int> steps_{0};
  std::atomic<bool> changed_{false};
};

struct ChangeCase {
  const char* name;
  Change change;
  int after_steps;  // of progress once the file is open; 0: as it is mapped or read
  uint64_t budget;  // 0: the default
};

const ChangeCase kChanges[] = {
    {"ShrinksAsRead", Change::kShrink, 0, 0},
    {"ShrinksEarly", Change::kShrink, 2, 0},
    {"ShrinksLater", Change::kShrink, 12, 0},
    {"GrowsAsRead", Change::kGrow, 0, 0},
    {"GrowsEarly", Change::kGrow, 2, 0},
    {"ShrinksAsReadBeyondMemory", Change::kShrink, 0, 64 << 10},
    {"ShrinksEarlyBeyondMemory", Change::kShrink, 2, 64 << 10},
    {"ShrinksLaterBeyondMemory", Change::kShrink, 12, 64 << 10},
    {"GrowsAsReadBeyondMemory", Change::kGrow, 0, 64 << 10},
    {"GrowsEarlyBeyondMemory", Change::kGrow, 2, 64 << 10},
};

void PrintTo(const ChangeCase& change, std::ostream* os) { *os << change.name; }

// Prepare's files, with a bad.txt large enough for many progress steps.
void PrepareLarge(const TempDir& dir, std::optional<Change> change = std::nullopt) {
  Prepare(dir);
  const std::string bad = Lines("b", 60000);
  WriteBytes(dir.File("bad.txt"), change ? Changed(bad, *change) : bad);
}

class ChangeTest : public ::testing::TestWithParam<std::tuple<JobCase, ChangeCase>> {};

TEST_P(ChangeTest, AnInputThatChangesIsNamedOrReadWhole) {
  const auto& [job, change] = GetParam();
  const bool shuffled = std::string_view(job.verb) == "shuffle";
  std::optional<ScopedMemoryBudget> budget;
  if (change.budget != 0) budget.emplace(change.budget);
  ScopedProgressStep step(8 << 10);

  // The outputs without bad.txt, of bad.txt as it was, and as it became.
  std::vector<std::map<std::string, std::string>> outcomes;
  for (const std::optional<Change> version :
       {std::optional<Change>(), std::optional<Change>(), std::optional(change.change)}) {
    TempDir expected_dir;
    PrepareLarge(expected_dir, version);
    const bool with_bad = !outcomes.empty();
    const int code = RunVerb(job, expected_dir, with_bad).exit_code;
    if (with_bad) {
      EXPECT_EQ(code, 0);
    }
    outcomes.push_back(Contents(expected_dir.path(), shuffled));
    outcomes.back().erase("bad.txt");
  }

  TempDir dir;
  PrepareLarge(dir);
  ChangingFiles files(dir.File("bad.txt"), change.change, change.after_steps);
  RunResult run;
  {
    ScopedFileSystem use(files);
    ScopedProgressListener listen([&files] { files.Step(); });
    run = RunVerb(job, dir, true);
  }
  ASSERT_TRUE(files.changed()) << "the job ended before the change";
  auto got = Contents(dir.path(), shuffled);
  got.erase("bad.txt");
  if (run.exit_code == 0) {
    // Bytes cut away under the job's reading of them cannot go unseen.
    EXPECT_FALSE(change.change == Change::kShrink && change.after_steps == 0)
        << "a cut went unseen";
    EXPECT_TRUE(Differences(got, outcomes[1]).empty() || Differences(got, outcomes[2]).empty())
        << "the outputs are those of neither version";
    return;
  }
  EXPECT_EQ(run.exit_code, 1);
  const std::string failure = "无法读取 " + dir.File("bad.txt");
  EXPECT_TRUE(std::any_of(run.history.begin(), run.history.end(),
                          [&](const std::string& s) { return s.starts_with(failure); }))
      << "no status starts with " << failure;
  EXPECT_EQ(run.failures,
            std::vector<std::string>{dir.File("bad.txt") + ": changed while it was read"});
  EXPECT_EQ(Differences(got, outcomes[0]), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    EveryJob, ChangeTest,
    ::testing::Combine(::testing::ValuesIn(kJobs), ::testing::ValuesIn(kChanges)),
    [](const auto& p) {
      std::string name = std::string(std::get<0>(p.param).verb) + "_" + std::get<1>(p.param).name;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });
#endif  // _WIN32

INSTANTIATE_TEST_SUITE_P(EveryJob, SizeTest, ::testing::ValuesIn(kJobs), [](const auto& p) {
  std::string name = p.param.verb;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

INSTANTIATE_TEST_SUITE_P(
    EveryJob, FaultTableTest,
    ::testing::Combine(::testing::ValuesIn(kJobs), ::testing::ValuesIn(kFaults), ::testing::Bool()),
    [](const auto& p) {
      std::string name = std::string(std::get<0>(p.param).verb) + "_" + std::get<1>(p.param).name +
                         (std::get<2>(p.param) ? "_Named" : "_Unnamed");
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
}  // namespace quarnel
