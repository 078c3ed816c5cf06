#include "app/run_record.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QToolTip>
#include <QWidget>

#include <algorithm>

#include "app/layout.h"
#include "app/qt_form.h"
#include "core/platform/system.h"
#include "core/progress.h"
#include "core/run_report.h"

namespace quarnel {

namespace {

// Ticks of the progress bar and the tooltip while jobs run.
constexpr int kTickMs = 100;
// The bar's steps: fine enough for a file of many gigabytes to move.
constexpr int kBarSteps = 1000;

// The caption of the job's start button, which names the job as the user
// knows it.
QString JobName(JobKind job) {
  for (const ControlSpec& row : Controls()) {
    if (row.binding.handler == Handler::kStartJob && row.binding.job == job) {
      return ToWidgetText(row.text);
    }
  }
  return {};
}

bool IsFailure(std::string_view text) {
  return text.starts_with(kUnreadable) || text.starts_with(kUnwritable);
}

// What a run's last text adds to a failure's path: the count of failed
// files, "（有N个文件出错）".
bool IsFailureCount(std::string_view tail) {
  constexpr std::string_view kOpen = "（有";
  constexpr std::string_view kClose = "个文件出错）";
  if (tail.size() <= kOpen.size() + kClose.size() || !tail.starts_with(kOpen) ||
      !tail.ends_with(kClose)) {
    return false;
  }
  const std::string_view count =
      tail.substr(kOpen.size(), tail.size() - kOpen.size() - kClose.size());
  return std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What a tooltip adds around its text: margins and frame, with room to
// spare.
constexpr int kTipSlack = 48;

// line in pieces no wider than width in metrics' font, each piece after the
// first indented under the line. A piece ends after a folder separator or a
// space where one comes in its second half, else where the width ends;
// never inside a character.
QStringList Wrapped(const QString& line, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(line) <= width) return {line};
  qsizetype indent = 0;
  while (indent < line.size() && line[indent] == QLatin1Char(' ')) ++indent;
  const QString more(indent + 2, QLatin1Char(' '));
  const int more_width = std::max(1, width - metrics.horizontalAdvance(more));
  QStringList pieces;
  QString rest = line;
  QString lead;  // nothing on the first line, the indent after it
  int room = width;
  while (metrics.horizontalAdvance(rest) > room) {
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, rest);
    qsizetype fits = characters.toNextBoundary();  // at least one character
    qsizetype separator = 0;  // just past the last separator that fits
    for (qsizetype next = characters.toNextBoundary(); next > 0;
         next = characters.toNextBoundary()) {
      if (metrics.horizontalAdvance(rest.left(next)) > room) break;
      fits = next;
      const QChar c = rest[next - 1];
      if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(' ')) {
        separator = next;
      }
    }
    const qsizetype cut = separator > fits / 2 ? separator : fits;
    pieces << lead + rest.left(cut);
    rest = rest.mid(cut);
    lead = more;
    room = more_width;
  }
  pieces << lead + rest;
  return pieces;
}

// Whether text reports the failure of path itself: a failure text and the
// whole path, the count after it where it is the run's last text. One path
// may begin another (x.txt, x.txt.txt), so a search for it would not do.
bool ReportsFailureOf(std::string_view text, std::string_view path) {
  for (const std::string_view head : {kUnreadable, kUnwritable}) {
    if (!text.starts_with(head)) continue;
    const std::string_view rest = text.substr(head.size());
    return rest.starts_with(path) &&
           (rest.size() == path.size() || IsFailureCount(rest.substr(path.size())));
  }
  return false;
}

QString Utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

void RunForm::SetStatus(std::string_view text) {
  record_.Note(run_, text);
  form_.SetStatus(text);
}

void RunForm::ReportFailure(std::string_view path, std::string_view reason) {
  record_.NoteReason(run_, path, reason);
  form_.ReportFailure(path, reason);
}

void RunForm::RunStarting() {
  record_.Started(run_);
  form_.RunStarting();
}

void RunForm::RunEnded() {
  form_.RunEnded();
  // Last: the record may let this form go from here on.
  record_.End(run_);
}

RunRecord::RunRecord(QWidget* window, QStatusBar* bar, QLabel* pane)
    : QObject(window),
      window_(window),
      pane_(pane),
      progress_bar_(new QProgressBar(bar)),
      timer_(new QTimer(this)) {
  progress_bar_->setObjectName(QStringLiteral("progress"));
  progress_bar_->setRange(0, kBarSteps);
  progress_bar_->setTextVisible(true);
  progress_bar_->setFixedWidth(120);
  progress_bar_->setMaximumHeight(bar->height());
  bar->addPermanentWidget(progress_bar_);
  progress_bar_->hide();
  timer_->setInterval(kTickMs);
  connect(timer_, &QTimer::timeout, this, [this] { Refresh(); });
}

RunRecord::~RunRecord() = default;

FormState& RunRecord::Begin(FormState& form, JobKind job) {
  std::lock_guard<std::mutex> lock(mu_);
  const uint64_t number = next_run_++;
  Run& run = runs_[number];
  run.job = job;
  run.start = QDateTime::currentDateTime();
  if (job == JobKind::kMerge) {
    if (std::optional<std::string> folder = CurrentFolder()) run.folder = Utf8(*folder);
  }
  run.form = std::make_unique<RunForm>(form, *this, number);
  changed_ = true;
  timer_->start();
  return *run.form;
}

void RunRecord::Discard(FormState& run_form) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = runs_.begin(); it != runs_.end(); ++it) {
    if (it->second.form.get() == &run_form) {
      runs_.erase(it);
      return;
    }
  }
}

void RunRecord::Started(uint64_t number) {
  std::lock_guard<std::mutex> lock(mu_);
  runs_.at(number).started = true;
}

void RunRecord::AwaitRuns() {
  std::unique_lock<std::mutex> lock(mu_);
  run_ended_.wait(lock, [this] {
    for (const auto& [number, run] : runs_) {
      if (run.started && !run.ended) return false;
    }
    return true;
  });
}

void RunRecord::Note(uint64_t number, std::string_view text) {
  const Line line{QTime::currentTime(), std::string(text), {}};
  std::lock_guard<std::mutex> lock(mu_);
  Run& run = runs_.at(number);
  run.last = line;
  if (IsFailure(text)) {
    if (run.failures.size() < kFailuresKept) {
      run.failures.push_back(line);
    } else {
      ++run.more_failures;
    }
  }
  changed_ = true;
}

void RunRecord::NoteReason(uint64_t number, std::string_view path,
                           std::string_view reason) {
  std::lock_guard<std::mutex> lock(mu_);
  Run& run = runs_.at(number);
  // The reason follows the text that reported its file: the latest failure
  // of that file still without one.
  const auto give = [&](Line& line) {
    if (!line.reason.empty() || !ReportsFailureOf(line.text, path)) return false;
    line.reason = std::string(reason);
    return true;
  };
  give(run.last);
  for (auto it = run.failures.rbegin(); it != run.failures.rend(); ++it) {
    if (give(*it)) break;
  }
  changed_ = true;
}

void RunRecord::End(uint64_t number) {
  std::lock_guard<std::mutex> lock(mu_);
  // The ticks may have stopped while the job was ending. Queued before the
  // run counts as ended, so that AwaitRuns cannot let the record go first.
  QMetaObject::invokeMethod(this, [this] { timer_->start(); }, Qt::QueuedConnection);
  runs_.at(number).ended = true;
  ++ended_unseen_;
  changed_ = true;
  run_ended_.notify_all();
  // Ended runs beyond those shown go; their jobs no longer use their forms.
  size_t surplus = runs_.size() > kRunsShown ? runs_.size() - kRunsShown : 0;
  for (auto it = runs_.begin(); it != runs_.end() && surplus > 0;) {
    if (it->second.ended) {
      it = runs_.erase(it);
      --surplus;
    } else {
      ++it;
    }
  }
}

void RunRecord::Refresh() {
  const ProgressSnapshot progress = CurrentProgress();
  if (progress.running > 0) {
    const int value =
        progress.total == 0
            ? 0
            : static_cast<int>(static_cast<double>(progress.done) /
                               static_cast<double>(progress.total) * kBarSteps);
    progress_bar_->setValue(std::min(value, kBarSteps));
    progress_bar_->show();
  } else {
    progress_bar_->hide();
    progress_bar_->setValue(0);
  }

  bool changed = false;
  int ended = 0;
  bool open = false;  // a run started that has not ended
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::swap(changed, changed_);
    std::swap(ended, ended_unseen_);
    for (const auto& [number, run] : runs_) open = open || !run.ended;
  }
  if (changed) pane_->setToolTip(Describe());
  if (ended > 0 && !window_->isActiveWindow()) {
    QApplication::alert(window_);
    ++attention_requests_;
  }
  // Idle: no ticks until the next run.
  if (progress.running == 0 && !open && !changed && ended == 0) timer_->stop();
}

// The runs, the newest first: when and which job, where the merge wrote,
// every failure kept with the system's reason, and the latest text.
QString RunRecord::Describe() {
  QStringList lines;
  lines << QStringLiteral("最近的运行：");
  std::unique_lock<std::mutex> lock(mu_);
  size_t shown = 0;
  for (auto it = runs_.rbegin(); it != runs_.rend() && shown < kRunsShown;
       ++it, ++shown) {
    const Run& run = it->second;
    QString head = run.start.toString(QStringLiteral("HH:mm:ss")) +
                   QStringLiteral("  ") + JobName(run.job);
    if (!run.folder.isEmpty()) {
      head += QStringLiteral("（输出到 ") + run.folder + QStringLiteral("）");
    }
    if (!run.ended) head += QStringLiteral("（进行中）");
    lines << head;
    auto text_of = [](const Line& line) {
      QString text = line.time.toString(QStringLiteral("HH:mm:ss")) +
                     QStringLiteral("  ") + Utf8(line.text);
      if (!line.reason.empty()) {
        text += QStringLiteral("（") + Utf8(line.reason) + QStringLiteral("）");
      }
      return text;
    };
    for (const Line& line : run.failures) {
      if (line.text != run.last.text) lines << QStringLiteral("    ") + text_of(line);
    }
    if (run.more_failures > 0) {
      lines << QStringLiteral("    …另有%1个").arg(run.more_failures);
    }
    if (!run.last.text.empty()) lines << QStringLiteral("    ") + text_of(run.last);
  }
  lock.unlock();

  // A long path would carry its line, and the reason after it, off the
  // screen: such a line goes on in pieces as wide as the screen allows, or a
  // hundred characters, whichever is less.
  const QFontMetrics metrics(QToolTip::font());
  const QScreen* screen = pane_->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  int width = metrics.averageCharWidth() * 100;
  if (screen != nullptr) width = std::min(width, screen->availableGeometry().width() - kTipSlack);
  // Plain text, whatever a path holds: a tooltip would take markup.
  QString html = QStringLiteral("<p style='white-space:pre'>");
  bool first = true;
  for (const QString& line : lines) {
    for (const QString& piece : Wrapped(line, metrics, width)) {
      if (!first) html += QStringLiteral("<br>");
      first = false;
      html += piece.toHtmlEscaped();
    }
  }
  return html + QStringLiteral("</p>");
}

}  // namespace quarnel
