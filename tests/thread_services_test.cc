// The thread services: due times as numbers, pumping waits, threads that
// may fail to start, the lock registry, and feedback labels raised from job
// threads and from the UI thread of a form without a window.
#include "core/thread_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/feedback.h"
#include "core/form_state.h"
#include "core/headless_dispatcher.h"

namespace quarnel {
namespace {

using Clock = std::chrono::steady_clock;

struct DueCase {
  int32_t count;
  int32_t unit;
  int64_t due;
};

TEST(DelayDueTimeTest, StepsOfHundredNanosecondsPerUnit) {
  const DueCase cases[] = {
      {10, 0, -100000},                   // the 10 ms polling step
      {3, 1, -30},                        // microseconds: no factor of -10000
      {1, 1, -10},
      {2, 2, -20000000},
      {1, 3, -600000000},
      {1, 4, -36000000000},
      {1, 5, -864000000000},
      {2147483647, 0, -21474836470000},
      {2147483647, 1, -21474836470},
      {2147483647, 2, -21474836470000000},
      // Beyond the 64-bit range: the most negative value.
      {2147483647, 4, INT64_MIN},
      {2147483647, 5, INT64_MIN},
      // A count below 1 means no wait at all, whatever the unit.
      {0, 0, 0},
      {-5, 2, 0},
      {INT32_MIN, 1, 0},
      // Unit codes that do not exist.
      {5, 6, 0},
      {5, -1, 0},
  };
  for (const DueCase& c : cases) {
    EXPECT_EQ(DelayDueTime(c.count, c.unit), c.due) << c.count << " of unit " << c.unit;
  }
}

// A queue that counts what PumpingDelay and ProcessEvents ask of it and runs
// its pending work.
class CountingQueue : public EventQueue {
 public:
  void ProcessPending() override {
    ++processed;
    std::vector<std::function<void()>> now;
    {
      std::lock_guard lock(mu);
      now.swap(pending);
    }
    for (auto& work : now) work();
  }
  void WaitForWork(Clock::time_point until) override {
    ++waits;
    std::unique_lock lock(mu);
    arrived.wait_until(lock, until, [&] { return !pending.empty(); });
  }
  void Post(std::function<void()> work) {
    {
      std::lock_guard lock(mu);
      pending.push_back(std::move(work));
    }
    arrived.notify_all();
  }

  std::atomic<int> processed{0};
  std::atomic<int> waits{0};
  std::mutex mu;
  std::condition_variable arrived;
  std::vector<std::function<void()>> pending;
};

TEST(PumpingDelayTest, CountBelowOneReturnsAtOnceAndRunsNothing) {
  CountingQueue queue;
  SetThreadEventQueue(&queue);
  bool ran = false;
  queue.Post([&] { ran = true; });
  PumpingDelay(0, 0);
  PumpingDelay(-5, 2);
  EXPECT_EQ(queue.processed, 0);
  EXPECT_EQ(queue.waits, 0);
  EXPECT_FALSE(ran);
  ProcessEvents();
  EXPECT_TRUE(ran);
  SetThreadEventQueue(nullptr);
}

TEST(PumpingDelayTest, WorkArrivingDuringTheWaitRunsAndTheWaitStillLastsItsTime) {
  CountingQueue queue;
  SetThreadEventQueue(&queue);
  std::atomic<bool> waiting_ran{false};
  std::atomic<bool> arriving_ran{false};
  std::atomic<int64_t> posted_at{INT64_MAX};  // steady clock ticks
  queue.Post([&] { waiting_ran = true; });
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    posted_at = Clock::now().time_since_epoch().count();
    queue.Post([&] { arriving_ran = true; });
  });
  const Clock::time_point start = Clock::now();
  PumpingDelay(60, 0);
  const Clock::time_point end = Clock::now();
  poster.join();
  SetThreadEventQueue(nullptr);
  EXPECT_TRUE(waiting_ran);
  // Work that came while the delay still waited ran within it.
  if (posted_at.load() < end.time_since_epoch().count()) {
    EXPECT_TRUE(arriving_ran);
  }
  EXPECT_GE(end - start, std::chrono::milliseconds(60));
}

TEST(PumpingDelayTest, AThreadWithoutQueueSleepsTheDueTime) {
  ASSERT_EQ(ThreadEventQueue(), nullptr);
  const Clock::time_point start = Clock::now();
  PumpingDelay(20, 0);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20));
  ProcessEvents();  // nothing to run, and no queue to touch
}

TEST(StartThreadTest, RunsTheRoutineWithOrWithoutItsValue) {
  std::atomic<int> got{0};
  std::atomic<bool> plain{false};
  ASSERT_TRUE(StartThread([&](int32_t v) { got = v; }, 7));
  ASSERT_TRUE(StartThread([&] { plain = true; }));
  for (int i = 0; i < 2000 && (got != 7 || !plain); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(got, 7);
  EXPECT_TRUE(plain);
}

TEST(StartThreadTest, FailsWithoutRunningWhenNoThreadCanBeHad) {
  std::atomic<int> runs{0};
  {
    ScopedThreadLimit limit(1);
    EXPECT_TRUE(StartThread([&] { ++runs; }));
    EXPECT_FALSE(StartThread([&] { ++runs; }));
    EXPECT_FALSE(StartThread([&](int32_t) { ++runs; }, 3));
  }
  EXPECT_TRUE(StartThread([&] { ++runs; }));
  for (int i = 0; i < 2000 && runs < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(runs, 2);
}

TEST(JobLockTest, HandlesNotMadeByCreateDoNothing) {
  const JobLock made = CreateJobLock();
  ASSERT_NE(made, 0u);
  for (JobLock handle : {JobLock{0}, JobLock{UINT32_MAX - 7}, JobLock{UINT32_MAX}}) {
    EnterJobLock(handle);  // would block the second thread below if it locked
    std::thread other([handle] {
      EnterJobLock(handle);
      LeaveJobLock(handle);
    });
    other.join();
    LeaveJobLock(handle);
  }
}

TEST(JobLockTest, KeepsThreadsApartAndMayBeEnteredAgainByItsHolder) {
  const JobLock lock = CreateJobLock();
  int64_t counter = 0;  // plain: only the lock keeps the threads apart
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      EnterJobLock(lock);
      EnterJobLock(lock);
      ++counter;
      LeaveJobLock(lock);
      ++counter;
      LeaveJobLock(lock);
    }
  };
  std::thread a(work);
  std::thread b(work);
  work();
  a.join();
  b.join();
  EXPECT_EQ(counter, 3 * 20000 * 2);
}

TEST(JobLockTest, LeavingALockHeldByAnotherThreadDoesNothing) {
  const JobLock lock = CreateJobLock();
  EnterJobLock(lock);
  std::thread([lock] { LeaveJobLock(lock); }).join();
  std::atomic<bool> entered{false};
  std::thread waiter([&] {
    EnterJobLock(lock);
    entered = true;
    LeaveJobLock(lock);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(entered);  // still held by this thread
  LeaveJobLock(lock);
  waiter.join();
  EXPECT_TRUE(entered);
}

TEST(JobLockTest, MakingLocksDoesNotDisturbThreadsUsingOthers) {
  const JobLock lock = CreateJobLock();
  std::atomic<int> running{0};
  int64_t counter = 0;  // plain: only the lock keeps the threads apart
  auto work = [&] {
    ++running;
    for (int i = 0; i < 50000; ++i) {
      EnterJobLock(lock);
      ++counter;
      LeaveJobLock(lock);
    }
  };
  std::thread a(work);
  std::thread b(work);
  while (running < 2) std::this_thread::yield();
  std::vector<JobLock> made;
  for (int i = 0; i < 5000; ++i) made.push_back(CreateJobLock());
  a.join();
  b.join();
  EXPECT_EQ(counter, 2 * 50000);
  // Every handle is new, and each names a working lock.
  std::sort(made.begin(), made.end());
  EXPECT_EQ(std::adjacent_find(made.begin(), made.end()), made.end());
  EXPECT_EQ(std::count(made.begin(), made.end(), JobLock{0}), 0);
  EnterJobLock(made.back());
  LeaveJobLock(made.back());
}

TEST(JobLockTest, DeletingAllLeavesHandlesInertAndHeldLocksSafe) {
  const JobLock idle = CreateJobLock();
  const JobLock held = CreateJobLock();
  EnterJobLock(held);
  DeleteAllJobLocks();
  LeaveJobLock(held);  // unknown now: nothing happens
  // Neither handle locks anything any more.
  for (JobLock handle : {idle, held}) {
    std::thread([handle] {
      EnterJobLock(handle);
      LeaveJobLock(handle);
    }).join();
    EnterJobLock(handle);
  }
}

// ---- Feedback labels ---------------------------------------------------------

TEST(FeedbackTest, AJobThreadWaitsWhileTheUiThreadRunsTheHandler) {
  HeadlessForm form;
  std::thread::id ran_on;
  std::atomic<bool> handler_done{false};
  form.BindFeedback(FeedbackLabel::标签处理去重复, [&](int32_t first, int32_t second) {
    ran_on = std::this_thread::get_id();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    handler_done = true;
    return first * 100 + second;
  });
  int32_t result = 0;
  bool done_when_returned = false;
  std::thread::id job;
  std::thread worker([&] {
    job = std::this_thread::get_id();
    result = form.RaiseFeedback(FeedbackLabel::标签处理去重复, 5, 9);
    done_when_returned = handler_done;
  });
  worker.join();
  EXPECT_EQ(result, 509);
  EXPECT_TRUE(done_when_returned);
  EXPECT_NE(ran_on, job);
  EXPECT_NE(ran_on, std::this_thread::get_id());
  // The same UI thread runs every handler of the form.
  std::thread::id again;
  form.BindFeedback(FeedbackLabel::标签重定义数组, [&](int32_t, int32_t) {
    again = std::this_thread::get_id();
    return 0;
  });
  std::thread([&] { form.RaiseFeedback(FeedbackLabel::标签重定义数组, 1, 2); }).join();
  EXPECT_EQ(again, ran_on);
}

TEST(FeedbackTest, ALabelWithoutHandlerGivesZero) {
  HeadlessForm form;
  int32_t result = -1;
  std::thread([&] { result = form.RaiseFeedback(FeedbackLabel::标签清除集哈希表, 1, 1); }).join();
  EXPECT_EQ(result, 0);
}

TEST(FeedbackTest, RaisedOnTheUiThreadItselfTheHandlerRunsAtOnce) {
  HeadlessForm form;
  std::thread::id outer;
  std::thread::id inner;
  form.BindFeedback(FeedbackLabel::标签重定义去除重复后文本, [&](int32_t, int32_t) {
    inner = std::this_thread::get_id();
    return 4;
  });
  form.BindFeedback(FeedbackLabel::标签处理去重复, [&](int32_t, int32_t) {
    outer = std::this_thread::get_id();
    // Waiting for the UI thread from the UI thread would never end.
    return form.RaiseFeedback(FeedbackLabel::标签重定义去除重复后文本, 0, 0) + 1;
  });
  int32_t result = 0;
  std::thread([&] { result = form.RaiseFeedback(FeedbackLabel::标签处理去重复, 1, 2); }).join();
  EXPECT_EQ(result, 5);
  EXPECT_EQ(inner, outer);
}

TEST(FeedbackTest, OnceTheUiThreadIsGoneRaisingGivesZeroAtOnce) {
  HeadlessForm form;
  std::atomic<int> runs{0};
  std::atomic<bool> release{false};
  form.BindFeedback(FeedbackLabel::标签处理去重复, [&](int32_t, int32_t) {
    ++runs;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
  });
  form.BindFeedback(FeedbackLabel::标签清除集哈希表, [&](int32_t, int32_t) {
    ++runs;
    return 2;
  });
  // One raiser is inside the handler, a second waits behind it when the UI
  // thread closes: the second is let go unrun.
  int32_t first = -1;
  int32_t second = -1;
  std::thread a([&] { first = form.RaiseFeedback(FeedbackLabel::标签处理去重复, 1, 2); });
  while (runs == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread b([&] { second = form.RaiseFeedback(FeedbackLabel::标签清除集哈希表, 1, 1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::thread closer([&] { form.ui().Close(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release = true;
  a.join();
  b.join();
  closer.join();
  EXPECT_EQ(first, 1);  // work that was running finishes
  EXPECT_EQ(second, 0);
  EXPECT_EQ(runs, 1);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(form.RaiseFeedback(FeedbackLabel::标签清除集哈希表, 1, 1), 0);
  EXPECT_EQ(runs, 1);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
}

TEST(FeedbackTest, PumpingOnTheUiThreadRunsWorkSentMeanwhile) {
  HeadlessDispatcher ui;
  std::atomic<bool> sent_ran{false};
  bool delay_saw_it = false;
  std::thread sender;
  ui.RunOnUiThread([] {});  // starts the UI thread
  std::thread driver([&] {
    ui.RunOnUiThread([&] {
      // Inside work on the UI thread: another thread's work cannot run until
      // this work lets the queue flow.
      sender = std::thread([&] { ui.RunOnUiThread([&] { sent_ran = true; }); });
      for (int step = 0; step < 500 && !sent_ran; ++step) PumpingDelay(10, 0);
      delay_saw_it = sent_ran;
    });
  });
  driver.join();
  sender.join();
  EXPECT_TRUE(delay_saw_it);
}

}  // namespace
}  // namespace quarnel
