// Thread services of the jobs: threads that nobody waits for, the millisecond
// tick count, waits that keep the calling thread's queue flowing, and the
// process-wide registry of job locks.
//
// Every function may be called from any thread.
#ifndef QUARNEL_CORE_THREAD_SERVICES_H_
#define QUARNEL_CORE_THREAD_SERVICES_H_

#include <chrono>
#include <cstdint>
#include <functional>

#include "core/platform/system.h"

namespace quarnel {

// ---- Threads ---------------------------------------------------------------

// Runs routine on a new thread, which nobody joins and the end of the program
// does not wait for. False when no thread could be created; routine then
// never runs.
bool StartThread(std::function<void()> routine);
// The same, handing value to the routine as its only argument.
bool StartThread(std::function<void(int32_t)> routine, int32_t value);

// For tests: while an object lives, StartThread creates `allowed` more threads
// and then fails, as a system out of threads does. Not nested.
class ScopedThreadLimit {
 public:
  explicit ScopedThreadLimit(int allowed);
  ~ScopedThreadLimit();
  ScopedThreadLimit(const ScopedThreadLimit&) = delete;
  ScopedThreadLimit& operator=(const ScopedThreadLimit&) = delete;
};

// The processors the jobs may keep busy at once; at least 1.
int CoreCount();

// TickCount (core/platform/system.h), the system's millisecond tick count:
// it counts up from an arbitrary start and wraps around after 2^32 ms, so
// only differences of two readings, taken as signed 32-bit numbers, mean
// anything.

// ---- Waits -----------------------------------------------------------------

// What PumpingDelay and ProcessEvents keep flowing on a thread that has a
// queue: the window's events on the UI thread, a dispatcher's queue on its
// own thread. A thread without one just sleeps.
class EventQueue {
 public:
  virtual ~EventQueue() = default;
  // Runs the work that is waiting now, and no more.
  virtual void ProcessPending() = 0;
  // Returns when work arrives or at `until`, whichever comes first; may run
  // the work that arrived.
  virtual void WaitForWork(std::chrono::steady_clock::time_point until) = 0;
};

// Makes queue the calling thread's queue; nullptr takes it away.
// REQUIRES: queue outlives its use by the thread.
void SetThreadEventQueue(EventQueue* queue);
EventQueue* ThreadEventQueue();

// The due time of a delay of `count` units, in steps of 100 ns, negative as
// it counts from now; 0 means no wait at all. The units: 0 milliseconds,
// 1 microseconds, 2 seconds, 3 minutes, 4 hours, 5 days. Computed in double
// precision as count * factor * -10000 (unit 1: count * -10, with no factor
// of -10000) and truncated toward zero; a product beyond the 64-bit range
// gives the most negative value. A count below 1, or an unknown unit, gives 0.
int64_t DelayDueTime(int32_t count, int32_t unit);

// Returns at the due time of DelayDueTime(count, unit), running the calling
// thread's queue whenever work arrives meanwhile; a count below 1 returns at
// once without running anything.
void PumpingDelay(int32_t count, int32_t unit);

// Runs the work waiting in the calling thread's queue; nothing on a thread
// without one.
void ProcessEvents();

// ---- Job locks -------------------------------------------------------------

// A handle that names one lock of the registry; 0 names none. A lock lives
// from CreateJobLock until the program ends. The same thread may enter a lock
// it holds again (and leaves it as often).
using JobLock = uint32_t;

// A new lock; 0 only when no lock can be had.
JobLock CreateJobLock();
// Enter or leave the lock; a handle that CreateJobLock did not give (0
// included) does nothing, at once.
void EnterJobLock(JobLock lock);
void LeaveJobLock(JobLock lock);

// Empties the registry at the end of the program: every lock is deleted,
// except one that a thread holds or is entering, which is left to the
// process's end. Handles give nothing from then on.
void DeleteAllJobLocks();

}  // namespace quarnel

#endif  // QUARNEL_CORE_THREAD_SERVICES_H_
