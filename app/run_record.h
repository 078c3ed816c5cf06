// What the status bar shows beside its two panes: a progress bar over every
// running job, and a record of the recent runs as the status pane's tooltip,
// so that a text that the next one overwrote (which file failed, where the
// merge wrote) can still be read. When a run ends while the window is not
// active, the taskbar entry asks for attention.
//
// Every run started from the window goes through a RunForm, which passes
// everything on to the window's form and keeps the run's status texts.
//
// Made and used on the UI thread; a RunForm may be used from its job's
// thread. REQUIRES: AwaitRuns before the window's form goes.
#ifndef QUARNEL_APP_RUN_RECORD_H_
#define QUARNEL_APP_RUN_RECORD_H_

#include <QDateTime>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/file_lists.h"
#include "core/form_state.h"

class QLabel;
class QProgressBar;
class QStatusBar;
class QTimer;
class QWidget;

namespace quarnel {

class RunRecord;

// The form of one run: the window's form, with the run's status texts kept.
class RunForm : public FormState {
 public:
  RunForm(FormState& form, RunRecord& record, uint64_t run)
      : form_(form), record_(record), run_(run) {}

  std::string ReadBoxText(Box box) override { return form_.ReadBoxText(box); }
  void SetBoxText(Box box, std::string_view text) override {
    form_.SetBoxText(box, text);
  }
  void AppendBoxText(Box box, std::string_view text) override {
    form_.AppendBoxText(box, text);
  }
  void SetStatus(std::string_view text) override;
  int32_t RaiseFeedback(FeedbackLabel label, int32_t first,
                        int32_t second) override {
    return form_.RaiseFeedback(label, first, second);
  }
  void BindFeedback(FeedbackLabel label, FeedbackHandler handler) override {
    form_.BindFeedback(label, std::move(handler));
  }
  void ReportFailure(std::string_view path, std::string_view reason) override;
  void RunStarting() override;
  void RunEnded() override;

 private:
  FormState& form_;
  RunRecord& record_;
  uint64_t run_;
};

class RunRecord : public QObject {
 public:
  // How many runs the tooltip lists, the newest first.
  static constexpr size_t kRunsShown = 8;
  // How many failure texts of one run are kept; the rest are counted.
  static constexpr size_t kFailuresKept = 20;

  // window: the window whose taskbar entry asks for attention; bar: where
  // the progress bar goes, after the panes; pane: the pane with the tooltip.
  RunRecord(QWidget* window, QStatusBar* bar, QLabel* pane);
  ~RunRecord() override;

  // A new run of job on form: the form to give the job. Forget it with
  // Discard when the job does not start after all.
  FormState& Begin(FormState& form, JobKind job);
  void Discard(FormState& run_form);

  QProgressBar* progress_bar() const { return progress_bar_; }
  // Brings the progress bar and the tooltip up to date now rather than at
  // the next tick.
  void Refresh();
  // How often the taskbar entry was asked to draw attention.
  int attention_requests() const { return attention_requests_; }
  // Waits until the job of every run that started has ended and no longer
  // uses its form: for the window's end, once its form answers no more.
  void AwaitRuns();

 private:
  friend class RunForm;
  struct Line {
    QTime time;
    std::string text;
    std::string reason;  // the system's, for a failure; empty until told
  };
  struct Run {
    JobKind job;
    QDateTime start;
    QString folder;  // the current folder at the start, where merge writes
    std::unique_ptr<RunForm> form;
    std::vector<Line> failures;  // the first kFailuresKept
    size_t more_failures = 0;
    Line last;  // the latest text
    bool started = false;  // a job thread was asked for
    bool ended = false;
  };

  void Started(uint64_t run);
  void Note(uint64_t run, std::string_view text);
  void NoteReason(uint64_t run, std::string_view path, std::string_view reason);
  void End(uint64_t run);
  QString Describe();

  QWidget* window_;
  QLabel* pane_;
  QProgressBar* progress_bar_;
  QTimer* timer_;
  int attention_requests_ = 0;

  std::mutex mu_;  // guards what follows: job threads note their texts
  std::condition_variable run_ended_;
  // The runs by number: the last kRunsShown, and any older one still running.
  std::map<uint64_t, Run> runs_;
  uint64_t next_run_ = 1;
  bool changed_ = false;
  int ended_unseen_ = 0;  // runs that ended since the last tick
};

}  // namespace quarnel

#endif  // QUARNEL_APP_RUN_RECORD_H_
