/*
 * Keeps a process-wide list of live JobProgress runs under a mutex. Each run joins the list when
 * it is constructed and leaves when it is destroyed, and CurrentProgress sums the runs' atomic
 * done and total counters under that lock. A run grows its total through Plan or PlanFiles and
 * raises done through Advance, Reach or StartFile, each by compare-and-swap, so done only rises
 * and stays within the total it read. Every change calls the listener a ScopedProgressListener
 * installed, if there is one. ScopedProgressStep swaps the step size in the same way, and each
 * scope restores the previous value when it ends, so nested scopes must end in reverse order.
 */
#include "core/progress.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <system_error>

#include "core/file_io.h"

namespace quarnel {

namespace {

struct Runs {
  std::mutex mu;
  std::vector<const JobProgress*> running;
};

Runs& AllRuns() {
  static auto* runs = new Runs;  // never freed: job threads may outlive main
  return *runs;
}

std::atomic<uint64_t> g_step{kProgressStepBytes};
std::atomic<const std::function<void()>*> g_listener{nullptr};

void Changed() {
  if (const std::function<void()>* listener = g_listener.load(std::memory_order_acquire)) {
    (*listener)();
  }
}

// The size of the file at a UTF-8 path as its folder lists it, 0 when there
// is no regular file there (or no such name at all).
uint64_t PlannedSize(std::string_view path) { return RegularFileSize(path).value_or(0); }

}  // namespace

ProgressSnapshot CurrentProgress() {
  ProgressSnapshot sum;
  Runs& runs = AllRuns();
  std::lock_guard<std::mutex> lock(runs.mu);
  for (const JobProgress* run : runs.running) {
    // done first: total only grows, so the total read after it covers it
    // (the min guards against a total seen from before).
    const uint64_t done = run->done();
    const uint64_t total = run->total();
    sum.done += std::min(done, total);
    sum.total += total;
  }
  sum.running = static_cast<int>(runs.running.size());
  return sum;
}

JobProgress::JobProgress() {
  {
    Runs& runs = AllRuns();
    std::lock_guard<std::mutex> lock(runs.mu);
    runs.running.push_back(this);
  }
  Changed();
}

JobProgress::~JobProgress() {
  {
    Runs& runs = AllRuns();
    std::lock_guard<std::mutex> lock(runs.mu);
    runs.running.erase(std::find(runs.running.begin(), runs.running.end(), this));
  }
  Changed();
}

void JobProgress::Plan(uint64_t bytes) {
  if (bytes == 0) return;
  total_.fetch_add(bytes, std::memory_order_relaxed);
  Changed();
}

void JobProgress::Advance(uint64_t bytes) {
  if (bytes == 0) return;
  const uint64_t total = total_.load(std::memory_order_relaxed);
  uint64_t done = done_.load(std::memory_order_relaxed);
  uint64_t want;
  do {
    // Clamps at the total instead of adding past it: with total 100, done 95 and bytes 10, 100 -
    // 95 < 10, so want is 100. The min keeps the subtraction from wrapping when done is above the
    // total read before it. When want is not above done, nothing changes and no listener is
    // called.
    want = total - std::min(done, total) < bytes ? total : done + bytes;
    if (want <= done) return;
  } while (!done_.compare_exchange_weak(done, want, std::memory_order_relaxed));
  Changed();
}

void JobProgress::Reach(uint64_t mark) {
  const uint64_t want = std::min(mark, total_.load(std::memory_order_relaxed));
  uint64_t done = done_.load(std::memory_order_relaxed);
  do {
    if (want <= done) return;
  } while (!done_.compare_exchange_weak(done, want, std::memory_order_relaxed));
  Changed();
}

void JobProgress::PlanFiles(const std::vector<std::string_view>& paths, uint64_t passes) {
  for (std::string_view path : paths) {
    const uint64_t bytes = PlannedSize(path) * passes;
    // fetch_add returns the total before this file, so each stored end is a running sum: on a
    // fresh run, files of 10 and 20 bytes with passes 2 store the ends 20 and 60.
    file_ends_.push_back(total_.fetch_add(bytes, std::memory_order_relaxed) + bytes);
    if (bytes > 0) Changed();
  }
}

void JobProgress::StartFile() {
  // next_file_ counts the calls. The first call has no file before it and reaches nothing. The
  // call after the last planned file reaches that file's end, and later calls only raise the
  // counter.
  if (next_file_ > 0 && next_file_ <= file_ends_.size()) Reach(file_ends_[next_file_ - 1]);
  ++next_file_;
}

uint64_t ProgressStepBytes() { return g_step.load(std::memory_order_relaxed); }

ScopedProgressStep::ScopedProgressStep(uint64_t bytes)
    : previous_(g_step.exchange(std::max<uint64_t>(bytes, 1))) {}

ScopedProgressStep::~ScopedProgressStep() { g_step.store(previous_); }

ScopedProgressListener::ScopedProgressListener(std::function<void()> listener)
    : listener_(std::move(listener)),
      previous_(g_listener.exchange(&listener_, std::memory_order_acq_rel)) {}

ScopedProgressListener::~ScopedProgressListener() {
  g_listener.store(previous_, std::memory_order_release);
}

}  // namespace quarnel
