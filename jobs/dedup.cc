#include "jobs/dedup.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "core/file_io.h"
#include "core/memory_budget.h"
#include "core/progress.h"
#include "core/text.h"
#include "core/text_buffer.h"

namespace quarnel {

namespace {

constexpr std::string_view kWorking = " 正在去重复 ";
constexpr std::string_view kFinished = " 去重复完 ";
constexpr std::string_view kSuffix = "(去重复).txt";

// The record that the job's threads, the label handlers and the release
// share. A file holds it from the claim until its lines and output are gone
// (the job thread, after the output) and its set is released (the release
// thread).
struct DedupRecord {
  std::mutex mu;
  JobLock dedupLock = 0;                       // made at every click
  std::shared_ptr<MappedFile> fileLines;        // the file's content
  std::shared_ptr<DistinctLineSet> lineSet;
  std::shared_ptr<DedupOutput> collectedText;  // the output being written
  std::shared_ptr<DedupWork> work;             // for the helpers to find
  std::string currentFile;
  std::string outputPath;
  uint32_t startTick = 0;
  uint64_t totalLines = 0;
  bool releaseStarted = false;  // the release handler has run for this file

  bool Free() const { return !fileLines && !lineSet && !collectedText; }
};

DedupRecord& State() {
  static auto* record = new DedupRecord;  // never freed: job threads may outlive main
  return *record;
}

template <class T>
void ResetIfSame(std::shared_ptr<T>& field, const std::shared_ptr<T>& mine) {
  if (field == mine) field.reset();
}

// Waits, with the record's lock held on return, until `done` holds for it.
// A file's release is started just before its job thread moves on and
// usually ends within a millisecond, so a few short looks come before the
// 10 ms pumping steps.
template <class Done>
void WaitFor(std::unique_lock<std::mutex>& lock, Done done) {
  for (int look = 0; !done(); ++look) {
    lock.unlock();
    if (look < 20) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    } else {
      PumpingDelay(10, 0);
      ProcessEvents();
    }
    lock.lock();
  }
}

// Waits until the record is free, then claims it for a file, in one step
// under the record's lock.
JobLock WaitAndClaim(const std::shared_ptr<MappedFile>& content,
                     const std::shared_ptr<DistinctLineSet>& set,
                     const std::shared_ptr<DedupOutput>& output) {
  DedupRecord& st = State();
  std::unique_lock lock(st.mu);
  WaitFor(lock, [&] { return st.Free(); });
  st.fileLines = content;
  st.lineSet = set;
  st.collectedText = output;
  st.releaseStarted = false;
  // A run started without a click (a test calling the job) gets its lock
  // here.
  if (st.dedupLock == 0) st.dedupLock = CreateJobLock();
  return st.dedupLock;
}

// What the job thread lets go of a file: its lines and output (and the set,
// when nothing else will release it).
void Unclaim(const std::shared_ptr<MappedFile>& content,
             const std::shared_ptr<DedupOutput>& output,
             const std::shared_ptr<DedupWork>& work,
             const std::shared_ptr<DistinctLineSet>* set) {
  DedupRecord& st = State();
  std::lock_guard lock(st.mu);
  ResetIfSame(st.fileLines, content);
  ResetIfSame(st.collectedText, output);
  ResetIfSame(st.work, work);
  if (set != nullptr) ResetIfSame(st.lineSet, *set);
}

// The release routine: frees the set's tables, then lets the record go of it.
void ReleaseLineSet() {
  DedupRecord& st = State();
  std::shared_ptr<DistinctLineSet> set;
  {
    std::lock_guard lock(st.mu);
    set = st.lineSet;
  }
  if (set) set->ReleaseSet();
  std::lock_guard lock(st.mu);
  ResetIfSame(st.lineSet, set);
}

// A helper thread of the file that holds the record.
void DedupBatch(int32_t) {
  std::shared_ptr<DedupWork> work;
  {
    DedupRecord& st = State();
    std::lock_guard lock(st.mu);
    work = st.work;
  }
  if (work) work->Help();
}

int32_t StartHelpers(int32_t, int32_t) {
  std::shared_ptr<DedupWork> work;
  {
    DedupRecord& st = State();
    std::lock_guard lock(st.mu);
    work = st.work;
  }
  const int helpers = work ? work->HelpersWanted() : 0;
  // A helper that cannot start leaves its share to the threads that did and
  // to the job thread, which takes part in every file.
  for (int i = 1; i <= helpers; ++i) StartThread(&DedupBatch, i);
  return 0;
}

int32_t StartRelease(int32_t, int32_t) {
  {
    DedupRecord& st = State();
    std::lock_guard lock(st.mu);
    st.releaseStarted = true;
  }
  if (!StartThread(&ReleaseLineSet)) ReleaseLineSet();
  return 0;
}

void DropLinesNow() {
  DedupRecord& st = State();
  std::lock_guard lock(st.mu);
  st.fileLines.reset();
}

int32_t DropLines(int32_t, int32_t) {
  if (!StartThread(&DropLinesNow)) DropLinesNow();
  return 0;
}

int32_t DropCollected(int32_t, int32_t) {
  DedupRecord& st = State();
  std::lock_guard lock(st.mu);
  st.collectedText.reset();
  return 0;
}

// Whole seconds from start to now, as the floor of a signed 32-bit count of
// milliseconds over 1000.
std::string SecondsSince(uint32_t start, uint32_t now) {
  const auto elapsed = static_cast<int32_t>(now - start);
  return std::to_string(static_cast<int64_t>(std::floor(elapsed / 1000.0)));
}

class FileRun {
 public:
  FileRun(FormState& form, const DedupOptions& options, JobProgress& progress,
          RunReport& report, uint64_t budget)
      : form_(form), options_(options), progress_(progress), report_(report), budget_(budget) {}

  // De-duplicates one file; `last`: the run's last file, whose text carries
  // the failure count.
  void Run(const std::string& path, bool last);

  // Waits until the set of the last file run is released.
  void AwaitRelease() {
    if (!last_set_) return;
    DedupRecord& st = State();
    std::unique_lock lock(st.mu);
    WaitFor(lock, [&] { return st.lineSet != last_set_; });
  }

 private:
  // A file's last text; the run's last is its final text, which carries the
  // run's failures.
  void ShowEnd(const std::string& text, bool last) {
    last ? report_.Finish(text) : report_.Show(text);
  }
  void Unreadable(std::string_view path, bool last) {
    last ? report_.FinishUnreadable(path) : report_.Unreadable(path);
  }
  void Unwritable(std::string_view path, bool last) {
    last ? report_.FinishUnwritten(path) : report_.Unwritable(path);
  }

  FormState& form_;
  const DedupOptions& options_;
  JobProgress& progress_;
  RunReport& report_;
  const uint64_t budget_;
  std::shared_ptr<DistinctLineSet> last_set_;
};

void FileRun::Run(const std::string& path, bool last) {
  std::shared_ptr<MappedFile> content;
  std::shared_ptr<DistinctLineSet> set;
  std::shared_ptr<DedupOutput> output;
  try {
    content = std::make_shared<MappedFile>();
    set = std::make_shared<DistinctLineSet>(options_.tuning.hash);
    output = std::make_shared<DedupOutput>();
  } catch (const std::bad_alloc&) {
    NoteOutOfMemory();
    Unreadable(path, last);
    return;
  }
  const JobLock lock = WaitAndClaim(content, set, output);
  DedupRecord& st = State();
  const uint32_t start = options_.tick();
  const uint64_t counted_before = progress_.done();
  {
    std::lock_guard guard(st.mu);
    st.startTick = start;
    st.currentFile = path;
  }
  report_.Show(kWorking, path);

  const std::string out_path = DeriveOutputPath(path, kSuffix);
  std::shared_ptr<DedupWork> work;
  // A regular file larger than the budget goes to the disk unmapped: the
  // pages of a mapping count as held memory once they are read.
  // Looked up by name: opening a pipe to look would end its writer.
  const std::optional<uint64_t> regular_size = RegularFileSize(path);
  const bool regular = regular_size.has_value();
  const uint64_t size = regular_size.value_or(0);
  bool straight_to_disk = regular && size > budget_;
  std::unique_ptr<DedupFilePieces> pieces;
  bool readable;
  try {
    if (straight_to_disk) {
      pieces = std::make_unique<DedupFilePieces>(budget_);
      readable = pieces->Open(path);
    } else if (regular) {
      readable = content->Load(path);
    } else {
      // A pipe shows its size only at its end: what would not fit in the
      // budget goes to the disk, after the bytes read to find that out.
      InputFile in;
      TextBuffer head;
      bool whole = false;
      readable = in.Open(path) && head.LoadUpTo(in, budget_ / 4, whole);
      if (readable && whole) {
        content->Adopt(std::move(head));
      } else if (readable) {
        straight_to_disk = true;
        pieces = std::make_unique<DedupFilePieces>(budget_);
        readable = pieces->Continue(std::move(in), head.view());
      }
    }
  } catch (const std::bad_alloc&) {
    NoteOutOfMemory();
    readable = false;
  }
  if (!readable) {
    Unclaim(content, output, work, &set);
    Unreadable(path, last);
    return;
  }
  if (!output->file.Open(out_path)) {
    Unclaim(content, output, work, &set);
    Unwritable(out_path, last);
    return;
  }
  if (!straight_to_disk) {
    try {
      work = std::make_shared<DedupWork>(content, set, output, lock, options_.tuning,
                                         &progress_, budget_);
    } catch (const std::bad_alloc&) {
      NoteOutOfMemory();
    }
    if (!work || lock == 0 || !work->Cut()) {
      Unclaim(content, output, work, &set);
      Unreadable(path, last);
      return;
    }
  }
  {
    std::lock_guard guard(st.mu);
    st.work = work;
    st.outputPath = out_path;
  }
  form_.RaiseFeedback(FeedbackLabel::标签处理去重复, 1, 2);
  // What became of the file, in memory or on disk.
  bool unreadable = false;
  bool unwritable = false;
  if (work) {
    work->Complete();
    {
      std::lock_guard guard(st.mu);
      st.totalLines = work->line_count();
    }
    // Bytes that changed under the mapping make the output worthless, as
    // does a set that could not be had. A file that changed before it went
    // to the disk is not read again either: it changes under the run.
    unreadable = work->outcome() == DedupWork::Outcome::kChanged ||
                 work->outcome() == DedupWork::Outcome::kNoMemory || content->changed();
    unwritable = work->outcome() == DedupWork::Outcome::kWriteFailed;
  }
  if (!unreadable && (straight_to_disk || work->outcome() == DedupWork::Outcome::kTooBig)) {
    // The disk goes through the bytes three times; the plan counted two, and
    // the first pass in memory may have counted some already.
    const uint64_t lines = work ? work->line_count() : 0;
    const uint64_t bytes = regular ? size : content->view().size();
    const uint64_t counted = progress_.done() - counted_before;
    progress_.Plan(3 * bytes + counted - std::min(3 * bytes + counted, 2 * size));
    DedupDiskOutcome outcome = DedupDiskOutcome::kDone;
    try {
      std::unique_ptr<DedupPieces> source;
      if (work) {
        work->DropContent();
        // A file is read again in pieces; what has no file to read again
        // (a pipe) is taken from memory.
        if (regular) {
          content->Close();
          auto file_pieces = std::make_unique<DedupFilePieces>(budget_);
          if (!file_pieces->Open(path)) outcome = DedupDiskOutcome::kReadFailed;
          source = std::move(file_pieces);
        } else {
          source = std::make_unique<DedupViewPieces>(content->view());
        }
      } else {
        source = std::move(pieces);
      }
      if (outcome == DedupDiskOutcome::kDone) {
        outcome = DedupOnDisk(*source, bytes, lines, out_path, output->file, *set, budget_,
                              &progress_, options_.disk_stats);
      }
    } catch (const std::bad_alloc&) {
      NoteOutOfMemory();
      outcome = DedupDiskOutcome::kNoMemory;
    }
    content->Close();
    unreadable = outcome == DedupDiskOutcome::kReadFailed ||
                 outcome == DedupDiskOutcome::kNoMemory;
    unwritable = outcome == DedupDiskOutcome::kWriteFailed;
  }

  // The finish: the output in place, the text, the set's release.
  if (unreadable) {
    output->file.Abandon();
    Unreadable(path, last);
  } else if (unwritable || !output->file.Commit()) {
    output->file.Abandon();
    Unwritable(out_path, last);
  } else {
    ShowEnd(std::string(kFinished) + SecondsSince(start, options_.tick()) + "秒 " + path, last);
  }
  form_.RaiseFeedback(FeedbackLabel::标签清除集哈希表, 1, 1);
  bool released;
  {
    std::lock_guard guard(st.mu);
    released = st.releaseStarted;
  }
  // No UI thread ran the handler (the window is gone): release here.
  if (!released) ReleaseLineSet();
  last_set_ = set;
  if (work) work->DropContent();
  Unclaim(content, output, work, nullptr);
}

}  // namespace

void NewDedupLock() {
  const JobLock lock = CreateJobLock();
  DedupRecord& st = State();
  std::lock_guard guard(st.mu);
  st.dedupLock = lock;
}

JobResult DedupJob(FormState& form) { return DedupJob(form, DedupOptions()); }

JobResult DedupJob(FormState& form, const DedupOptions& options) {
  JobProgress progress;
  const std::string list = form.ReadBoxText(Box::编辑框去重复);
  const std::vector<std::string_view> paths = SplitFormText(list, kCrLf);
  RunReport report(form);
  const uint64_t budget = MemoryBudget();
  // Each file's bytes are hashed and written (and read once more when the
  // file goes through the disk).
  progress.PlanFiles(paths, 2);
  FileRun run(form, options, progress, report, budget);
  for (size_t i = 0; i < paths.size(); ++i) {
    progress.StartFile();
    run.Run(std::string(paths[i]), i + 1 == paths.size());
  }
  // The run is over when the last file's set is released.
  run.AwaitRelease();
  return report.result();
}

FeedbackHandler DedupFeedbackHandler(FeedbackLabel label) {
  switch (label) {
    case FeedbackLabel::标签处理去重复: return &StartHelpers;
    case FeedbackLabel::标签清除集哈希表: return &StartRelease;
    case FeedbackLabel::标签重定义数组: return &DropLines;
    case FeedbackLabel::标签重定义去除重复后文本: return &DropCollected;
  }
  return {};
}

void InitDedupState() {
  DedupRecord& st = State();
  std::lock_guard lock(st.mu);
  st.dedupLock = 0;
  st.fileLines.reset();
  st.lineSet.reset();
  st.collectedText.reset();
  st.work.reset();
  st.currentFile.clear();
  st.outputPath.clear();
  st.startTick = 0;
  st.totalLines = 0;
  st.releaseStarted = false;
}

void ReleaseDedupState() { InitDedupState(); }

bool DedupStateFree() {
  DedupRecord& st = State();
  std::lock_guard lock(st.mu);
  return st.Free();
}

}  // namespace quarnel
