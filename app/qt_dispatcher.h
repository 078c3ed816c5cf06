// UiDispatcher over the Qt event loop: a job thread queues its work for the
// UI thread and waits until the work has run. Closing the dispatcher, when
// the window goes, releases every waiting caller, so that a job thread can
// neither hang nor touch widgets that are being destroyed. While it lives,
// the Qt event loop is the UI thread's EventQueue, which PumpingDelay and
// ProcessEvents keep flowing there.
//
// Made, closed and destroyed on the UI thread; RunOnUiThread from any thread.
#ifndef QUARNEL_APP_QT_DISPATCHER_H_
#define QUARNEL_APP_QT_DISPATCHER_H_

#include <memory>

#include "core/ui_dispatcher.h"

class QObject;
class QThread;

namespace quarnel {

class QtUiDispatcher : public UiDispatcher {
 public:
  // The calling thread becomes the UI thread.
  QtUiDispatcher();
  ~QtUiDispatcher() override;
  QtUiDispatcher(const QtUiDispatcher&) = delete;
  QtUiDispatcher& operator=(const QtUiDispatcher&) = delete;

  bool RunOnUiThread(const std::function<void()>& work) override;

  // No work runs from now on; callers still waiting get false.
  // REQUIRES: on the UI thread, not from inside queued work.
  void Close();

 private:
  struct Gate;
  std::shared_ptr<Gate> gate_;
  QThread* ui_thread_;
  std::unique_ptr<QObject> receiver_;  // lives on the UI thread
};

}  // namespace quarnel

#endif  // QUARNEL_APP_QT_DISPATCHER_H_
