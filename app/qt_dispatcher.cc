#include "app/qt_dispatcher.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <mutex>

#include "core/thread_services.h"

namespace quarnel {

struct QtUiDispatcher::Gate {
  std::mutex mu;
  bool closed = false;
};

namespace {

struct Completion {
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  bool ran = false;
};

// Travels inside the queued call. It goes when the call has run, or when Qt
// drops the call unrun because the receiver is deleted; either way the waiting
// caller learns of it.
class Ticket {
 public:
  explicit Ticket(std::shared_ptr<Completion> done) : done_(std::move(done)) {}
  ~Ticket() {
    std::lock_guard<std::mutex> lock(done_->mu);
    done_->finished = true;
    done_->ran = ran_;
    done_->cv.notify_all();
  }
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;

  void MarkRan() { ran_ = true; }

 private:
  std::shared_ptr<Completion> done_;
  bool ran_ = false;
};

// The Qt event loop as the UI thread's queue. It holds nothing of its own, so
// one serves every dispatcher of the thread; the thread has it while any of
// them lives.
class EventLoopQueue : public EventQueue {
 public:
  void ProcessPending() override { QCoreApplication::processEvents(QEventLoop::AllEvents); }

  void WaitForWork(std::chrono::steady_clock::time_point until) override {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    // The timer's event ends the wait at `until` when nothing comes sooner.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
};

EventLoopQueue g_event_loop_queue;
thread_local int t_dispatchers = 0;
thread_local EventQueue* t_queue_before = nullptr;

}  // namespace

QtUiDispatcher::QtUiDispatcher()
    : gate_(std::make_shared<Gate>()),
      ui_thread_(QThread::currentThread()),
      receiver_(std::make_unique<QObject>()) {
  if (t_dispatchers++ == 0) {
    t_queue_before = ThreadEventQueue();
    SetThreadEventQueue(&g_event_loop_queue);
  }
}

QtUiDispatcher::~QtUiDispatcher() {
  Close();
  if (--t_dispatchers == 0) SetThreadEventQueue(t_queue_before);
}

bool QtUiDispatcher::RunOnUiThread(const std::function<void()>& work) {
  if (QThread::currentThread() == ui_thread_) {
    if (receiver_ == nullptr) return false;
    work();
    return true;
  }
  auto done = std::make_shared<Completion>();
  {
    // Held while posting so that Close cannot delete the receiver between
    // the test and the post.
    std::lock_guard<std::mutex> lock(gate_->mu);
    if (gate_->closed) return false;
    auto ticket = std::make_shared<Ticket>(done);
    QMetaObject::invokeMethod(
        receiver_.get(),
        [&work, ticket] {
          work();
          ticket->MarkRan();
        },
        Qt::QueuedConnection);
  }
  std::unique_lock<std::mutex> lock(done->mu);
  done->cv.wait(lock, [&] { return done->finished; });
  return done->ran;
}

void QtUiDispatcher::Close() {
  {
    std::lock_guard<std::mutex> lock(gate_->mu);
    gate_->closed = true;
  }
  // Deleting the receiver drops its queued calls, which releases their
  // callers.
  receiver_.reset();
}

}  // namespace quarnel
