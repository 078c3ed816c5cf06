/*
 * Gives each feedback label its window name, and keeps one handler per label that Raise runs on
 * the UI thread through the dispatcher while the raising thread waits for the value.
 */
#include "core/feedback.h"

namespace quarnel {

std::string_view NameOf(FeedbackLabel label) {
  switch (label) {
    case FeedbackLabel::标签处理去重复: return "标签处理去重复";
    case FeedbackLabel::标签清除集哈希表: return "标签清除集哈希表";
    case FeedbackLabel::标签重定义数组: return "标签重定义数组";
    case FeedbackLabel::标签重定义去除重复后文本: return "标签重定义去除重复后文本";
  }
  // Reached only for a value outside the four labels, which gets an empty name.
  return {};
}

void FeedbackLabels::Bind(FeedbackLabel label, FeedbackHandler handler) {
  handlers_[static_cast<int>(label)] = std::move(handler);
}

int32_t FeedbackLabels::Raise(FeedbackLabel label, int32_t first, int32_t second) {
  // Stays 0 when the label has no handler or the dispatcher runs nothing.
  int32_t result = 0;
  // The handler is looked up on the UI thread, where it is bound.
  ui_.RunOnUiThread([&] {
    const FeedbackHandler& handler = handlers_[static_cast<int>(label)];
    if (handler) result = handler(first, second);
  });
  return result;
}

}  // namespace quarnel
