// DedupWork: the de-duplication of one file's content by every thread that
// takes part, keeping the first occurrence of every line, in file order.
//
// The content is cut into pieces of whole lines (tens of kilobytes),
// and consecutive pieces into chunks. A first pass over every piece counts
// the lines and estimates the distinct ones, which sizes the set. Then the
// chunks go through three steps, in rounds, every round ending when all its
// tasks are done: round r cuts and hashes the lines of chunk r and sorts them
// by the part of the set they belong to; tests the lines of chunk r - 1
// against the set, one task per part, each in file order, so that each task
// owns its keys and the first occurrence of a line is the one kept; and
// gathers the kept lines of chunk r - 2, in order, into the output. No lock
// is taken per line; the job lock is taken per task.
//
// The work holds the content, the set and the chunks in flight. When the
// first pass finds that they would not fit in the memory budget it was
// given, the work ends there, having written nothing (kTooBig), and the file
// goes through the disk instead (jobs/dedup_disk.h).
//
// Threads take part through Help (until the work is done) and may come and go;
// tasks are handed out one at a time, so the work never waits for a thread
// that did not start. At most `seats` threads take part at once.
//
// A mapped file may change while the work reads it: the pieces' second cut is
// checked against their first count, no stored line is looked for past the
// longest the first pass saw, and the mapping is looked at after the first
// pass, so that a change ends the work (kChanged) early, never with a write
// out of place or a search that runs on.
//
// Every method may be called from any thread.
#ifndef QUARNEL_JOBS_DEDUP_WORK_H_
#define QUARNEL_JOBS_DEDUP_WORK_H_

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/distinct_line_set.h"
#include "core/file_io.h"
#include "core/mapped_file.h"
#include "core/progress.h"
#include "core/text_buffer.h"
#include "core/thread_services.h"

namespace quarnel {

// Tunables; the defaults suit big files, tests shrink them so that small
// inputs cross piece, chunk and part boundaries.
struct DedupTuning {
  // Small enough that what the lines of the pieces in flight cost (23 bytes
  // a line, three chunks of pieces) stays within a few megabytes, however
  // short the lines.
  size_t piece_bytes = size_t{64} << 10;
  int pieces_per_chunk = 8;
  int parts = 8;                          // of the set
  int seats = 0;                          // threads at once; 0: one per core
  DistinctLineSet::HashFn hash = nullptr;  // nullptr: XXH3
};

// The output of one file as it is gathered: the file being written and the
// buffer a round gathers into.
struct DedupOutput {
  OutputFile file;
  TextBuffer gathered;
};

class DedupWork {
 public:
  // kChanged: the mapped file changed while it was read.
  enum class Outcome { kDone, kNoMemory, kWriteFailed, kTooBig, kChanged };

  // The content's lines go to `output`, whose file is open; `lock` guards the
  // hand-out of tasks. The work counts twice the content's bytes in
  // `progress` (unless that is null): once as its lines are hashed, in two
  // passes, and once as they are gathered for writing. Nothing is counted
  // once the work is done, so progress need only outlive Complete. `budget`:
  // the bytes the work may hold, the content's included.
  DedupWork(std::shared_ptr<MappedFile> content, std::shared_ptr<DistinctLineSet> set,
            std::shared_ptr<DedupOutput> output, JobLock lock,
            const DedupTuning& tuning, JobProgress* progress = nullptr,
            uint64_t budget = UINT64_MAX);
  ~DedupWork();
  DedupWork(const DedupWork&) = delete;
  DedupWork& operator=(const DedupWork&) = delete;

  // Cuts the content into pieces. False when out of memory.
  bool Cut();

  // Threads besides the first that the work can use.
  int HelpersWanted() const;

  // Takes part in the work until it is done. False, at once, when all seats
  // are taken or the work is done already.
  bool Help();
  // Help, then waits until the work is done, by whichever threads.
  void Complete();

  // After Complete.
  Outcome outcome() const { return outcome_; }
  uint64_t line_count() const { return line_count_; }
  // The content is no longer needed: lets it go.
  void DropContent();

 private:
  struct Piece;
  struct Slot;
  enum class TaskKind { kEstimate, kCut, kTest, kGather };
  struct Task {
    TaskKind kind;
    size_t index;  // piece (estimate, cut), part (test) or chunk (gather)
    size_t chunk;
  };

  size_t ChunkCount() const;
  size_t PiecesIn(size_t chunk) const;
  // Sets up the tasks of the current step. Under the lock.
  void BeginStep();
  Task TaskOfStep(size_t t) const;
  void Run(const Task& task);
  // The step's last task is done: the next step, or the end. Under the lock.
  void EndStep();
  void Fail(Outcome why);

  template <class F>
  void ForEachLineOf(size_t piece, F&& f) const;
  void Estimate(size_t piece);
  void CutPiece(size_t piece, Slot& slot, size_t at);
  void Test(size_t chunk, int part);
  void Gather(size_t chunk);
  uint64_t EstimateDistinct() const;
  // What the work would hold with a set for `distinct` lines.
  uint64_t HeldBytes(uint64_t distinct) const;
  void Count(uint64_t bytes) {
    if (progress_ != nullptr) progress_->Advance(bytes);
  }

  std::shared_ptr<MappedFile> content_;
  std::shared_ptr<DistinctLineSet> set_;
  std::shared_ptr<DedupOutput> output_;
  const JobLock lock_;
  const DedupTuning tuning_;
  JobProgress* const progress_;
  const int seats_;
  const uint64_t budget_;
  std::string_view text_;
  std::vector<uint64_t> starts_;       // of the pieces, and the content's end
  std::vector<uint32_t> piece_lines_;  // lines of each piece
  std::atomic<uint64_t> longest_{0};   // bytes of the longest line, at the first pass

  // Under the lock.
  int helping_ = 0;
  size_t step_ = 0;        // 0: estimate; 1 + r: round r
  size_t task_count_ = 0;  // of the step
  size_t next_task_ = 0;
  size_t tasks_done_ = 0;
  bool done_ = false;
  uint64_t line_count_ = 0;
  Outcome outcome_ = Outcome::kDone;

  // Bumped when a step ends. A mutex and a condition rather than
  // std::atomic::wait, which mingw-w64's library (GCC 12) can leave asleep
  // after a notify.
  std::mutex generation_mu_;
  std::condition_variable generation_changed_;
  uint32_t generation_ = 0;
  uint32_t Generation();
  void AwaitGenerationAfter(uint32_t seen);
  std::atomic<bool> failed_{false};      // later tasks do nothing
  std::unique_ptr<std::atomic<uint8_t>[]> registers_;  // distinct estimate
  std::unique_ptr<Slot[]> slots_;                    // chunks in flight
};

}  // namespace quarnel

#endif  // QUARNEL_JOBS_DEDUP_WORK_H_
