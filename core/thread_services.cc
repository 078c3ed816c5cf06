#include "core/thread_services.h"

#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/failure_reason.h"

namespace quarnel {

// ---- Threads ---------------------------------------------------------------

namespace {

// Threads StartThread may still create; negative: no limit.
std::atomic<int> g_thread_budget{-1};

bool MayCreateThread() {
  int left = g_thread_budget.load();
  while (left >= 0) {
    if (left == 0) return false;
    if (g_thread_budget.compare_exchange_weak(left, left - 1)) return true;
  }
  return true;
}

}  // namespace

bool StartThread(std::function<void()> routine) {
  if (!MayCreateThread()) return false;
  return StartDetachedThread(std::move(routine));
}

bool StartThread(std::function<void(int32_t)> routine, int32_t value) {
  return StartThread([routine = std::move(routine), value] { routine(value); });
}

ScopedThreadLimit::ScopedThreadLimit(int allowed) {
  g_thread_budget.store(allowed < 0 ? 0 : allowed);
}

ScopedThreadLimit::~ScopedThreadLimit() { g_thread_budget.store(-1); }

int CoreCount() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

// ---- Waits -----------------------------------------------------------------

namespace {

thread_local EventQueue* t_queue = nullptr;

// Steps of 100 ns.
using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;

}  // namespace

void SetThreadEventQueue(EventQueue* queue) { t_queue = queue; }

EventQueue* ThreadEventQueue() { return t_queue; }

int64_t DelayDueTime(int32_t count, int32_t unit) {
  if (count < 1) return 0;
  double due;
  switch (unit) {
    case 0: due = count * 1.0 * -10000.0; break;
    case 1: due = count * -10.0; break;
    case 2: due = count * 1000.0 * -10000.0; break;
    case 3: due = count * 60000.0 * -10000.0; break;
    case 4: due = count * 3600000.0 * -10000.0; break;
    case 5: due = count * 86400000.0 * -10000.0; break;
    default: return 0;
  }
  // -2^63 is exact in a double; anything at or below it does not fit.
  if (due <= static_cast<double>(INT64_MIN)) return INT64_MIN;
  return static_cast<int64_t>(due);  // truncates toward zero
}

void PumpingDelay(int32_t count, int32_t unit) {
  const int64_t due = DelayDueTime(count, unit);
  if (due == 0) return;
  // Waits of more than a century are taken as a century, which keeps the
  // clock arithmetic inside its range.
  constexpr int64_t kCentury = int64_t{100} * 365 * 86400 * 10'000'000;
  const int64_t steps = due == INT64_MIN || -due > kCentury ? kCentury : -due;
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         Ticks(steps));
  EventQueue* queue = t_queue;
  if (queue == nullptr) {
    // Some thread libraries wake a little early (mingw-w64's by a fraction
    // of a millisecond): sleep again until the time has truly come.
    while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
    return;
  }
  while (std::chrono::steady_clock::now() < until) {
    queue->WaitForWork(until);
    queue->ProcessPending();
  }
}

void ProcessEvents() {
  if (t_queue != nullptr) t_queue->ProcessPending();
}

// ---- Job locks -------------------------------------------------------------

namespace {

// A lock the thread that holds it may enter again. Leaving a lock the thread
// does not hold does nothing.
struct LockEntry {
  std::mutex mu;
  std::condition_variable free;
  std::thread::id owner;
  int depth = 0;
  // Threads that hold the lock or wait to enter it, counted once per entry;
  // such a lock is never deleted under them.
  std::atomic<int> users{0};
};

struct LockRegistry {
  // Shared for look-ups, so that making a lock never disturbs them beyond a
  // moment's wait, and no look-up ever sees a half-made entry.
  std::shared_mutex mu;
  std::vector<LockEntry*> locks;  // handle - 1; nullptr once deleted
  // Locks still in use when all were deleted: left to the process's end,
  // and kept here so that they are not lost but deliberately kept.
  std::vector<LockEntry*> in_use_at_end;
};

LockRegistry& Registry() {
  static auto* registry = new LockRegistry;  // never freed: used at exit
  return *registry;
}

}  // namespace

JobLock CreateJobLock() {
  LockRegistry& r = Registry();
  std::unique_lock lock(r.mu);
  if (r.locks.size() >= UINT32_MAX - 1) return 0;
  try {
    r.locks.push_back(new LockEntry);
  } catch (const std::bad_alloc&) {
    NoteOutOfMemory();
    return 0;
  }
  return static_cast<JobLock>(r.locks.size());
}

void EnterJobLock(JobLock handle) {
  if (handle == 0) return;
  LockEntry* entry;
  {
    LockRegistry& r = Registry();
    std::shared_lock lock(r.mu);
    if (handle > r.locks.size() || r.locks[handle - 1] == nullptr) return;
    entry = r.locks[handle - 1];
    entry->users.fetch_add(1);
  }
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock lock(entry->mu);
  entry->free.wait(lock, [&] { return entry->depth == 0 || entry->owner == me; });
  entry->owner = me;
  ++entry->depth;
}

void LeaveJobLock(JobLock handle) {
  if (handle == 0) return;
  LockRegistry& r = Registry();
  std::shared_lock registry_lock(r.mu);
  if (handle > r.locks.size() || r.locks[handle - 1] == nullptr) return;
  LockEntry* entry = r.locks[handle - 1];
  std::unique_lock lock(entry->mu);
  if (entry->depth == 0 || entry->owner != std::this_thread::get_id()) return;
  entry->users.fetch_sub(1);
  if (--entry->depth == 0) {
    entry->owner = std::thread::id();
    lock.unlock();
    entry->free.notify_one();
  }
}

void DeleteAllJobLocks() {
  LockRegistry& r = Registry();
  std::unique_lock lock(r.mu);
  for (LockEntry*& entry : r.locks) {
    if (entry != nullptr && entry->users.load() == 0) {
      delete entry;
    } else if (entry != nullptr) {
      r.in_use_at_end.push_back(entry);
    }
    entry = nullptr;
  }
}

}  // namespace quarnel
