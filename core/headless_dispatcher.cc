/*
 * Runs work on one UI thread that is started on first need. A caller queues a pointer to its work
 * and waits on finished_ until the item is marked done. Meanwhile the thread, or an event loop
 * pumping the Queue, runs the items in order. Close marks pending items done but not ran, so every
 * waiter wakes and gets false.
 */
#include "core/headless_dispatcher.h"

#include <system_error>

#include "core/thread_services.h"

namespace quarnel {

struct HeadlessDispatcher::Item {
  // Points at the caller's function, which stays alive because the caller waits until done is set.
  const std::function<void()>* work;
  bool done = false;
  bool ran = false;
};

class HeadlessDispatcher::Queue : public EventQueue {
 public:
  explicit Queue(HeadlessDispatcher& d) : d_(d) {}

  void ProcessPending() override {
    std::unique_lock lock(d_.mu_);
    d_.RunQueued(lock);
  }

  void WaitForWork(std::chrono::steady_clock::time_point until) override {
    std::unique_lock lock(d_.mu_);
    d_.arrived_.wait_until(lock, until,
                           [this] { return d_.closed_ || !d_.items_.empty(); });
  }

 private:
  HeadlessDispatcher& d_;
};

HeadlessDispatcher::HeadlessDispatcher() = default;

HeadlessDispatcher::~HeadlessDispatcher() { Close(); }

bool HeadlessDispatcher::RunOnUiThread(const std::function<void()>& work) {
  std::unique_lock lock(mu_);
  if (closed_) return false;
  // On the UI thread the work runs at once; queuing it there would wait on the very thread that
  // must run it.
  if (std::this_thread::get_id() == ui_id_) {
    lock.unlock();
    work();
    return true;
  }
  if (!thread_.joinable()) {
    try {
      queue_ = std::make_unique<Queue>(*this);
      thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
      return false;  // no UI thread can be had
    }
    ui_id_ = thread_.get_id();
  }
  // Lives on the caller's stack until done is set.
  Item item{&work};
  items_.push_back(&item);
  arrived_.notify_one();
  finished_.wait(lock, [&] { return item.done; });
  return item.ran;
}

void HeadlessDispatcher::RunQueued(std::unique_lock<std::mutex>& lock) {
  while (!items_.empty() && !closed_) {
    Item* item = items_.front();
    items_.pop_front();
    lock.unlock();
    (*item->work)();
    lock.lock();
    item->ran = true;
    item->done = true;
    finished_.notify_all();
  }
}

void HeadlessDispatcher::Loop() {
  SetThreadEventQueue(queue_.get());
  std::unique_lock lock(mu_);
  while (!closed_) {
    arrived_.wait(lock, [this] { return closed_ || !items_.empty(); });
    RunQueued(lock);
  }
  SetThreadEventQueue(nullptr);
}

void HeadlessDispatcher::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    for (Item* item : items_) item->done = true;  // dropped unrun
    items_.clear();
  }
  arrived_.notify_all();
  finished_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace quarnel
