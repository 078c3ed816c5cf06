// How far the running jobs are, in bytes, for one progress bar over all of
// them. Each run of a job plans the bytes of work it has ahead (its input
// files, as many times as it goes through them) and counts those it has done;
// CurrentProgress adds up every run under way, and gives zeros when none is.
//
// Jobs count in coarse steps (a read, a piece of lines, an output buffer),
// never per line. Every function may be called from any thread, except where
// a method says otherwise.
#ifndef QUARNEL_CORE_PROGRESS_H_
#define QUARNEL_CORE_PROGRESS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace quarnel {

struct ProgressSnapshot {
  uint64_t done = 0;   // bytes of work done by the running jobs
  uint64_t total = 0;  // bytes of work they have to do (planned so far)
  int running = 0;     // jobs running now
};

// The figure over all running jobs. done never exceeds total; a run's share
// of either never goes down while it runs. Cheap: a short lock.
ProgressSnapshot CurrentProgress();

// One run of a job, counted as running from its construction to its
// destruction, which takes its figures out of CurrentProgress.
class JobProgress {
 public:
  JobProgress();
  ~JobProgress();
  JobProgress(const JobProgress&) = delete;
  JobProgress& operator=(const JobProgress&) = delete;

  // Adds bytes of work to do.
  void Plan(uint64_t bytes);
  // Counts bytes of work as done, never beyond what is planned: a file that
  // grew since it was planned holds the run at its total.
  void Advance(uint64_t bytes);

  // Plans the run's input files, to be worked on in this order: each one's
  // size now (0 when it has none) times `passes`, the times the job goes
  // through its bytes. Takes the sizes from the file system's names, without
  // opening anything. REQUIRES: the run's own thread, as for StartFile.
  void PlanFiles(const std::vector<std::string_view>& paths, uint64_t passes = 1);
  // The work of the next planned file starts: everything planned for the
  // files before counts as done, including what they never counted (a file
  // that could not be read, or was shorter than planned).
  void StartFile();

  uint64_t done() const { return done_.load(std::memory_order_relaxed); }
  uint64_t total() const { return total_.load(std::memory_order_relaxed); }

 private:
  // Raises done to `mark`, within the total.
  void Reach(uint64_t mark);

  std::atomic<uint64_t> done_{0};
  std::atomic<uint64_t> total_{0};
  // Where the planned work of each file ends, and the next file to start.
  // The run's own thread only.
  std::vector<uint64_t> file_ends_;
  size_t next_file_ = 0;
};

// How many bytes a job reads, or copies, between two counts: small enough
// that the figure moves several times a second on a slow disk, large enough
// that the extra calls cost nothing next to the bytes.
inline constexpr uint64_t kProgressStepBytes = uint64_t{16} << 20;
// The step in use: kProgressStepBytes unless a test made it smaller.
uint64_t ProgressStepBytes();

// For tests: while the object lives, jobs count in steps of `bytes`, so that
// a small file shows many of them.
class ScopedProgressStep {
 public:
  explicit ScopedProgressStep(uint64_t bytes);
  ~ScopedProgressStep();
  ScopedProgressStep(const ScopedProgressStep&) = delete;
  ScopedProgressStep& operator=(const ScopedProgressStep&) = delete;

 private:
  uint64_t previous_;
};

// For tests: while the object lives, `listener` is called after every change
// of the figure (a run starting or ending, planning or advancing), on the
// thread that made it, so that a test sees every step without timing.
class ScopedProgressListener {
 public:
  explicit ScopedProgressListener(std::function<void()> listener);
  ~ScopedProgressListener();
  ScopedProgressListener(const ScopedProgressListener&) = delete;
  ScopedProgressListener& operator=(const ScopedProgressListener&) = delete;

 private:
  std::function<void()> listener_;
  const std::function<void()>* previous_;
};

}  // namespace quarnel

#endif  // QUARNEL_CORE_PROGRESS_H_
