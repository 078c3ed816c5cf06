// What the jobs see of the window: the texts of its thirteen edit boxes and the
// status line, and its feedback labels. The window implements FormState over
// its widgets; HeadlessForm implements it in memory for the command line and
// the tests.
//
// Texts are bytes in the form encoding (UTF-8 here); a line break inside a
// box's text is CR LF whatever the widget uses inside. Every method may be
// called from the UI thread and from job threads.
#ifndef QUARNEL_CORE_FORM_STATE_H_
#define QUARNEL_CORE_FORM_STATE_H_

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/feedback.h"
#include "core/headless_dispatcher.h"

namespace quarnel {

// The edit boxes of the window, named as the window names them.
enum class Box {
  编辑框选择筛选文件,
  编辑框添加被筛选文件,
  编辑框选择已发名单文件,
  编辑框添加已发被筛选文件,
  编辑框分割,
  编辑框合并,
  编辑框被替换文件,
  编辑框去重复,
  编辑框打乱,
  编辑框分割长度,
  编辑框导入分隔符,
  编辑框导出分隔符,
  编辑框参数导出顺序,
};
inline constexpr int kBoxCount = 13;

enum class BoxKind {
  kSingleFile,  // one bare path; a choice replaces the text
  kMultiFile,   // paths each followed by CR LF; a choice appends
  kParameter,   // typed by the user
};

struct BoxInfo {
  Box box;
  std::string_view name;
  BoxKind kind;
  std::string_view initial_text;
};

// Every box with its initial text, in the order of Box.
extern const std::array<BoxInfo, kBoxCount> kBoxes;

inline const BoxInfo& InfoOf(Box box) { return kBoxes[static_cast<int>(box)]; }

class FormState {
 public:
  virtual ~FormState() = default;

  // A copy of the box's current text.
  virtual std::string ReadBoxText(Box box) = 0;
  // Replaces the box's whole text.
  virtual void SetBoxText(Box box, std::string_view text) = 0;
  // Appends to the box's text, leaving the caret at the end in view; the
  // append cannot be undone with the box's undo.
  virtual void AppendBoxText(Box box, std::string_view text) = 0;
  // Replaces the status line; returns when the status line shows the text.
  virtual void SetStatus(std::string_view text) = 0;
  // Tells why a file the status line just reported could not be read or
  // written: the system's reason ("Permission denied"). The window's status
  // texts stay as they are, so by default this shows nothing.
  virtual void ReportFailure(std::string_view /*path*/,
                             std::string_view /*reason*/) {}
  // A start button starts a job on this form (RunStarting), and that job's
  // thread no longer uses the form (RunEnded); also called when the thread
  // could not start.
  virtual void RunStarting() {}
  virtual void RunEnded() {}

  // Has the UI thread run the label's handler with first and second, and
  // gives its value (see FeedbackLabels::Raise).
  virtual int32_t RaiseFeedback(FeedbackLabel label, int32_t first,
                                int32_t second) = 0;
  // REQUIRES: on the UI thread, or before any job raises the label.
  virtual void BindFeedback(FeedbackLabel label, FeedbackHandler handler) = 0;
};

// FormState in memory. Status texts are kept in order and passed to an
// optional listener (the command line prints them), as are failures with
// their reasons. Feedback handlers run on the form's own UI thread, a
// HeadlessDispatcher.
class HeadlessForm : public FormState {
 public:
  using StatusListener = std::function<void(std::string_view)>;
  using FailureListener =
      std::function<void(std::string_view path, std::string_view reason)>;

  HeadlessForm();
  explicit HeadlessForm(StatusListener listener,
                        FailureListener failures = FailureListener());
  // Waits until every job that a start button started on the form has
  // ended, then closes the UI thread, so that no handler runs while the
  // form goes.
  ~HeadlessForm() override;

  std::string ReadBoxText(Box box) override;
  void SetBoxText(Box box, std::string_view text) override;
  void AppendBoxText(Box box, std::string_view text) override;
  void SetStatus(std::string_view text) override;
  void ReportFailure(std::string_view path, std::string_view reason) override;
  void RunStarting() override;
  void RunEnded() override;
  int32_t RaiseFeedback(FeedbackLabel label, int32_t first,
                        int32_t second) override;
  void BindFeedback(FeedbackLabel label, FeedbackHandler handler) override;

  // The form's UI thread; closing it is what the window's going away is to a
  // form with a window.
  HeadlessDispatcher& ui() { return ui_; }

  std::string status();
  std::vector<std::string> status_history();

 private:
  std::mutex mu_;
  std::array<std::string, kBoxCount> texts_;
  std::string status_;
  std::vector<std::string> history_;
  StatusListener listener_;
  FailureListener failures_;
  int runs_ = 0;  // started by a start button, not yet ended
  std::condition_variable runs_ended_;
  HeadlessDispatcher ui_;
  FeedbackLabels labels_{ui_};
};

}  // namespace quarnel

#endif  // QUARNEL_CORE_FORM_STATE_H_
