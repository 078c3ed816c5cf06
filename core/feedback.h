// Feedback labels: labels of the window through which a job thread has the UI
// thread run a piece of work. Raising a label runs the handler bound to it on
// the UI thread, with two integers, while the raising thread waits.
//
// FeedbackLabels belongs to one form: Bind on the UI thread, Raise from any.
#ifndef QUARNEL_CORE_FEEDBACK_H_
#define QUARNEL_CORE_FEEDBACK_H_

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/ui_dispatcher.h"

namespace quarnel {

// The labels, named as the window names them.
enum class FeedbackLabel {
  标签处理去重复,
  标签清除集哈希表,
  标签重定义数组,
  标签重定义去除重复后文本,
};
inline constexpr int kFeedbackLabelCount = 4;

std::string_view NameOf(FeedbackLabel label);

// A label's handler: takes the two integers of the raise and gives back a
// value (0 for none).
using FeedbackHandler = std::function<int32_t(int32_t first, int32_t second)>;

class FeedbackLabels {
 public:
  // ui: the dispatcher that runs work on the form's UI thread.
  explicit FeedbackLabels(UiDispatcher& ui) : ui_(ui) {}

  // REQUIRES: on the UI thread (or before any thread raises the label).
  void Bind(FeedbackLabel label, FeedbackHandler handler);

  // Runs the label's handler on the UI thread with first and second and
  // returns its value once it has run; on the UI thread itself the handler
  // runs at once. 0 for a label without a handler, and at once, without
  // running anything, when the UI thread takes no more work.
  int32_t Raise(FeedbackLabel label, int32_t first, int32_t second);

 private:
  UiDispatcher& ui_;
  std::array<FeedbackHandler, kFeedbackLabelCount> handlers_;  // UI thread
};

}  // namespace quarnel

#endif  // QUARNEL_CORE_FEEDBACK_H_
