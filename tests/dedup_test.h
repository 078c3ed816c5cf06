// What the de-duplicate tests share with dedup_posix_test.cc.
#ifndef QUARNEL_TESTS_DEDUP_TEST_H_
#define QUARNEL_TESTS_DEDUP_TEST_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "core/feedback.h"
#include "core/form_state.h"
#include "jobs/dedup.h"
#include "jobs/registry.h"

namespace quarnel {

// A file of many pieces, so that helpers are wanted.
inline std::string BigText() {
  std::string text;
  for (int i = 0; i < 60000; ++i) text += std::to_string(i * 7 % 40009) + "\r\n";
  return text;
}

// Binds the job's handlers, with `before` run first on the UI thread when the
// file's work is about to start.
inline void BindWithHook(HeadlessForm& form, std::function<void()> before) {
  BindFeedbackHandlers(form);
  FeedbackHandler real = DedupFeedbackHandler(FeedbackLabel::标签处理去重复);
  form.BindFeedback(FeedbackLabel::标签处理去重复,
                    [before = std::move(before), real](int32_t a, int32_t b) {
                      before();
                      return real(a, b);
                    });
}

}  // namespace quarnel

#endif  // QUARNEL_TESTS_DEDUP_TEST_H_
