// The way a job thread has the UI thread do a piece of work: the work runs on
// the UI thread while the calling thread waits for it. The window implements
// it over its event loop; code in core/ and jobs/ sees only this interface.
//
// RunOnUiThread may be called from any thread.
#ifndef QUARNEL_CORE_UI_DISPATCHER_H_
#define QUARNEL_CORE_UI_DISPATCHER_H_

#include <functional>

namespace quarnel {

class UiDispatcher {
 public:
  virtual ~UiDispatcher() = default;

  // Runs work on the UI thread and returns once it has run; on the UI thread
  // itself work runs at once. Gives false, without running work, once the UI
  // thread takes no more work (the window is going away); a caller that was
  // waiting then is released as well.
  virtual bool RunOnUiThread(const std::function<void()>& work) = 0;
};

}  // namespace quarnel

#endif  // QUARNEL_CORE_UI_DISPATCHER_H_
