// HeadlessDispatcher: a UI thread of its own for a form without a window (the
// command line, tests). Work sent from another thread runs on that thread,
// one piece at a time, while the sender waits; work sent from it runs at
// once. The thread starts with the first work sent and is joined when the
// dispatcher closes. It keeps an EventQueue, so PumpingDelay and
// ProcessEvents on it run the work that arrives meanwhile.
//
// RunOnUiThread from any thread; Close and the destructor from any thread but
// the dispatcher's own.
#ifndef QUARNEL_CORE_HEADLESS_DISPATCHER_H_
#define QUARNEL_CORE_HEADLESS_DISPATCHER_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/ui_dispatcher.h"

namespace quarnel {

class HeadlessDispatcher : public UiDispatcher {
 public:
  HeadlessDispatcher();
  ~HeadlessDispatcher() override;
  HeadlessDispatcher(const HeadlessDispatcher&) = delete;
  HeadlessDispatcher& operator=(const HeadlessDispatcher&) = delete;

  bool RunOnUiThread(const std::function<void()>& work) override;

  // No work runs from now on: callers still waiting, and later ones, get
  // false. Work that is running finishes first.
  void Close();

 private:
  struct Item;
  class Queue;

  void Loop();
  // Runs the queued items, unlocking while each runs.
  void RunQueued(std::unique_lock<std::mutex>& lock);

  std::mutex mu_;
  std::condition_variable arrived_;   // the thread: work or closing
  std::condition_variable finished_;  // senders: their work ran or was dropped
  std::deque<Item*> items_;
  bool closed_ = false;
  std::thread thread_;
  std::thread::id ui_id_;
  std::unique_ptr<Queue> queue_;
};

}  // namespace quarnel

#endif  // QUARNEL_CORE_HEADLESS_DISPATCHER_H_
