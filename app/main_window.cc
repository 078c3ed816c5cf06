#include "app/main_window.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>
#include <QTabBar>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "app/caption_button.h"
#include "app/file_dialog.h"
#include "app/file_drop.h"
#include "app/language.h"
#include "app/qt_dispatcher.h"
#include "app/qt_form.h"
#include "app/run_record.h"
#include "app/typing_lock.h"
#include "core/platform/system.h"
#include "jobs/dedup.h"

namespace quarnel {

namespace {

// A one-line label drawn in a font wider than the one its place was made for
// would lose its end; a slightly smaller font keeps the whole text readable.
void FitOnOneLine(QLabel* label) {
  QFont font = label->font();
  const int width = label->width() - 2;
  for (int px = QFontInfo(font).pixelSize(); px > 9; --px) {
    if (QFontMetrics(font).horizontalAdvance(label->text()) <= width) break;
    font.setPixelSize(px - 1);
    label->setFont(font);
  }
}

QString Text(std::string_view text) { return ToWidgetText(text); }

QRect ToQRect(const Rect& r) { return QRect(r.x, r.y, r.width, r.height); }

// A list box holds one path a line, so a name with a CR or LF in it would
// read back as two paths, the piece after the break perhaps another file.
// Such a file is refused, with this text and its path, each CR and LF shown
// as a mark.
constexpr std::string_view kLineBreakInName = "文件名含有换行符，无法选用：";
constexpr std::string_view kLineBreakMark = "↵";

bool HasLineBreak(std::string_view path) {
  return path.find_first_of("\r\n") != std::string_view::npos;
}

std::string LineBreakRefusal(const std::vector<std::string>& paths) {
  std::string text(kLineBreakInName);
  for (const std::string& path : paths) {
    text += "\r\n";
    for (const char c : path) {
      if (c == '\r' || c == '\n') {
        text += kLineBreakMark;
      } else {
        text += c;
      }
    }
  }
  return text;
}

// The dialog as a fill button uses it: a file whose name a list box cannot
// hold is refused, and the button then does what a cancel does.
class ListableChoice : public ChooseInputFile {
 public:
  ListableChoice(ChooseInputFile& dialog, QWidget* parent) : dialog_(dialog), parent_(parent) {}
  std::optional<std::string> Choose() override {
    std::optional<std::string> path = dialog_.Choose();
    if (path && HasLineBreak(*path)) {
      ShowRefusal(parent_, LineBreakRefusal({*path}));
      return std::nullopt;
    }
    return path;
  }

 private:
  ChooseInputFile& dialog_;
  QWidget* parent_;
};

// A dropped file, handed to a fill rule as the dialog's answer.
class DroppedFile : public ChooseInputFile {
 public:
  explicit DroppedFile(std::string path) : path_(std::move(path)) {}
  std::optional<std::string> Choose() override { return std::exchange(path_, std::nullopt); }

 private:
  std::optional<std::string> path_;
};

}  // namespace

// Tabs padded as tightly as the layout's tab control pads them, so that the
// seven tabs fit its width in one row.
class TabRowStyle : public QProxyStyle {
 public:
  explicit TabRowStyle(QStyle* base) : QProxyStyle(base->name()) {}

  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    if (metric == PM_TabBarTabHSpace) return 12;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

// The tab control: a row of tabs over the pane that holds the page
// controls. Page controls are its children and keep their places from its
// top-left corner, the tab row included.
class TabArea : public QWidget {
 public:
  explicit TabArea(QWidget* parent) : QWidget(parent), bar_(new QTabBar(this)) {
    auto* style = new TabRowStyle(this->style());
    style->setParent(bar_);
    bar_->setStyle(style);
    bar_->setDrawBase(false);  // the pane's frame below draws the base line
    bar_->setExpanding(false);
    bar_->setUsesScrollButtons(false);
    bar_->setElideMode(Qt::ElideNone);
    connect(bar_, &QTabBar::currentChanged, this, [this] { update(); });
  }

  QTabBar* bar() const { return bar_; }

  // After the tabs are added: one row from the left edge, as wide as the
  // tabs need.
  void PlaceBar() {
    const QSize hint = bar_->sizeHint();
    bar_->setGeometry(0, 0, std::min(hint.width(), width()), hint.height());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    const int overlap = style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, this);
    const int top = bar_->height() - overlap;
    frame.rect = QRect(0, top, width(), height() - top);
    frame.shape = QTabBar::RoundedNorth;
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    frame.tabBarSize = bar_->size();
    frame.tabBarRect = bar_->geometry();
    frame.selectedTabRect = bar_->tabRect(bar_->currentIndex()).translated(bar_->pos());
    painter.drawPrimitive(QStyle::PE_FrameTabWidget, frame);
  }

 private:
  QTabBar* bar_;
};

// A status bar whose panes take its whole height. QStatusBar keeps 3 px
// above them and 2 px below, which leaves a bar as low as the layout's too
// little for a line of text; as it lays its panes out afresh whenever one
// comes or goes, the room is taken back after each time.
class StatusBar : public QStatusBar {
 public:
  using QStatusBar::QStatusBar;

  void FillHeight() {
    auto* column = qobject_cast<QBoxLayout*>(layout());
    if (column == nullptr || column->direction() != QBoxLayout::TopToBottom) return;
    bool changed = false;
    for (int i = 0; i < column->count(); ++i) {
      QSpacerItem* space = column->itemAt(i)->spacerItem();
      if (space == nullptr || space->sizeHint().height() == 0) continue;
      space->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
      changed = true;
    }
    if (!changed) return;
    column->invalidate();
    column->activate();
  }

 protected:
  bool event(QEvent* event) override {
    const bool handled = QStatusBar::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) FillHeight();
    return handled;
  }
};

MainWindow::MainWindow(WindowOptions options)
    : QWidget(nullptr,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                  Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                  Qt::WindowCloseButtonHint),
      options_(std::move(options)),
      dispatcher_(std::make_unique<QtUiDispatcher>()) {
  setWindowTitle(Text(kWindow.title));
  setProperty("number", kWindow.number);
  // Han characters in their Simplified forms, whatever the locale.
  setFont(WithChineseFamilies(font()));
  if (options_.dialog == nullptr) {
    own_dialog_ = std::make_unique<SharedFileDialog>(this);
    dialog_ = own_dialog_.get();
  } else {
    dialog_ = options_.dialog;
  }
  typing_lock_ = new TypingLock(this);
  file_drop_ = new FileDrop(this);
  Build();
  FitFrame();
}

MainWindow::~MainWindow() {
  // Job threads still calling in get nothing from here on; then the jobs
  // started here end before the form they use goes.
  dispatcher_->Close();
  run_record_->AwaitRuns();
}

void MainWindow::Build() {
  tab_area_ = new TabArea(this);
  tab_area_->setObjectName(Text(kTabControl.name));
  tab_area_->setProperty("number", kTabControl.number);
  tab_area_->setGeometry(ToQRect(kTabControl.place));
  for (std::string_view tab : kTabControl.tabs) tab_area_->bar()->addTab(Text(tab));
  tab_area_->PlaceBar();

  std::array<QWidget*, kBoxCount> boxes{};
  for (const ControlSpec& row : Controls()) {
    QWidget* widget = nullptr;
    switch (row.kind) {
      case ControlKind::kButton: {
        auto* button = new CaptionButton(Text(row.text), tab_area_);
        button->setAutoDefault(false);
        widget = button;
        break;
      }
      case ControlKind::kLabel: {
        auto* label = new QLabel(tab_area_);
        label->setTextFormat(Qt::PlainText);
        label->setText(Text(row.text));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        if (row.settings & kDarkRedText) {
          QPalette palette = label->palette();
          palette.setColor(QPalette::WindowText, QColor(128, 0, 0));
          label->setPalette(palette);
        }
        if (row.settings & kFramed) {
          label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
          label->setWordWrap(true);
          label->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
          label->setAutoFillBackground(true);
          QPalette palette = label->palette();
          palette.setColor(QPalette::Window, Qt::white);
          label->setPalette(palette);
        }
        widget = label;
        break;
      }
      case ControlKind::kMultiLineBox: {
        auto* edit = new QPlainTextEdit(tab_area_);
        edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The selection shows only while the box has the focus.
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Inactive, QPalette::Highlight,
                         palette.color(QPalette::Inactive, QPalette::Base));
        palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                         palette.color(QPalette::Inactive, QPalette::Text));
        edit->setPalette(palette);
        edit->setPlainText(Text(InfoOf(*row.box).initial_text));
        widget = edit;
        boxes[static_cast<int>(*row.box)] = edit;
        break;
      }
      case ControlKind::kSingleLineBox: {
        auto* line = new QLineEdit(tab_area_);
        // No length limit: QLineEdit's own stops at 32767 characters.
        line->setMaxLength(std::numeric_limits<int>::max());
        line->setText(Text(InfoOf(*row.box).initial_text));
        line->setCursorPosition(0);
        widget = line;
        boxes[static_cast<int>(*row.box)] = line;
        break;
      }
    }
    widget->setObjectName(Text(row.name));
    widget->setProperty("number", row.number);
    widget->setGeometry(ToQRect(row.place));
    if (row.kind == ControlKind::kLabel && !(row.settings & kFramed)) {
      FitOnOneLine(static_cast<QLabel*>(widget));
    }
    if (row.page != 0) widget->hide();
    controls_.push_back(widget);
  }

  // Tab goes from the row of tabs through the controls of the page shown, in
  // the reading order of the layout table; the controls of hidden pages are
  // passed over.
  QWidget* previous = tab_area_->bar();
  for (QWidget* widget : controls_) {
    if (!(widget->focusPolicy() & Qt::TabFocus)) continue;
    setTabOrder(previous, widget);
    previous = widget;
  }
  // From page to page as in any tab control, wherever the focus is.
  const auto page_keys = [this](QKeySequence keys, int by) {
    new QShortcut(keys, this, [this, by] { StepPage(by); }, Qt::WindowShortcut);
  };
  page_keys(QKeySequence(Qt::CTRL | Qt::Key_Tab), 1);
  page_keys(QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1);
  page_keys(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1);
  page_keys(QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1);

  auto* bar = new StatusBar(this);
  status_bar_ = bar;
  bar->setObjectName(Text(kStatusBar.name));
  bar->setProperty("number", kStatusBar.number);
  bar->setSizeGripEnabled(false);
  for (size_t i = 0; i < kStatusBar.panes.size(); ++i) {
    auto* pane = new QLabel(bar);
    pane->setTextFormat(Qt::PlainText);
    pane->setText(Text(kStatusBar.panes[i].text));
    pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    const bool last = i + 1 == kStatusBar.panes.size();
    if (!last) pane->setFixedWidth(kStatusBar.panes[i].width);
    bar->addWidget(pane, last ? 1 : 0);
    status_panes_.push_back(pane);
  }
  bar->FillHeight();
  run_record_ = new RunRecord(this, bar, status_panes_[kStatusBar.status_pane]);

  form_ = std::make_unique<QtForm>(*dispatcher_, boxes,
                                   status_panes_[kStatusBar.status_pane]);
  const auto rows = Controls();
  for (size_t i = 0; i < rows.size(); ++i) Bind(rows[i], controls_[i]);
  connect(tab_area_->bar(), &QTabBar::currentChanged, this,
          [this](int page) { ShowPage(page); });
}

void MainWindow::Bind(const ControlSpec& row, QWidget* widget) {
  auto* button = qobject_cast<QPushButton*>(widget);
  const Binding& b = row.binding;
  switch (b.handler) {
    case Handler::kSelectSingleFile:
      connect(button, &QPushButton::clicked, this, [this, box = *b.box] {
        ListableChoice dialog(*dialog_, this);
        SelectSingleFile(*form_, dialog, box);
      });
      break;
    case Handler::kAddFileToList:
      connect(button, &QPushButton::clicked, this, [this, box = *b.box] {
        ListableChoice dialog(*dialog_, this);
        AddFileToList(*form_, dialog, box, FillMarker(box));
      });
      break;
    case Handler::kClearFileList:
      connect(button, &QPushButton::clicked, this,
              [this, box = *b.box] { ClearFileList(*form_, box); });
      break;
    case Handler::kStartJob:
      connect(button, &QPushButton::clicked, this,
              [this, job = *b.job] { OnStartClicked(job); });
      break;
    case Handler::kTypingLock:
      typing_lock_->Guard(widget);
      file_drop_->Accept(static_cast<QPlainTextEdit*>(widget),
                         [this, box = *row.box](const std::vector<std::string>& paths) {
                           OnFilesDropped(box, paths);
                         });
      break;
    case Handler::kFeedback:
      form_->BindFeedback(*b.label, DedupFeedbackHandler(*b.label));
      break;
    case Handler::kNone:
      break;
  }
}

void MainWindow::ShowPage(int page) {
  // As in a tab widget: when the focus was on the page that goes, it moves
  // to the control that last had it on the page that comes, or to its first.
  QWidget* focus = QApplication::focusWidget();
  const bool focus_on_page =
      focus != nullptr && std::find(controls_.begin(), controls_.end(), focus) != controls_.end();
  if (focus_on_page) page_focus_[static_cast<size_t>(shown_page_)] = focus;
  const auto rows = Controls();
  for (size_t i = 0; i < rows.size(); ++i) {
    controls_[i]->setVisible(rows[i].page == page);
  }
  shown_page_ = page;
  if (!focus_on_page) return;
  QWidget* next = page_focus_[static_cast<size_t>(page)];
  for (size_t i = 0; next == nullptr && i < rows.size(); ++i) {
    if (rows[i].page == page && (controls_[i]->focusPolicy() & Qt::TabFocus)) next = controls_[i];
  }
  // A page without such a control: the row of tabs.
  (next != nullptr ? next : tab_area_->bar())->setFocus();
}

void MainWindow::StepPage(int by) {
  QTabBar* bar = tab_area_->bar();
  const int count = bar->count();
  bar->setCurrentIndex(((bar->currentIndex() + by) % count + count) % count);
}

void MainWindow::OnFilesDropped(Box box, const std::vector<std::string>& dropped) {
  std::vector<std::string> paths;
  std::vector<std::string> refused;
  for (const std::string& path : dropped) (HasLineBreak(path) ? refused : paths).push_back(path);
  if (!refused.empty()) {
    // Once the drop is over: the file manager need not wait for the user.
    QTimer::singleShot(0, this, [this, text = LineBreakRefusal(refused)] {
      ShowRefusal(this, text);
    });
  }
  if (paths.empty()) return;
  // Each file as if chosen in the open-file dialog for the box's fill button;
  // a single-file box takes the first.
  if (InfoOf(box).kind == BoxKind::kSingleFile) {
    DroppedFile file(paths.front());
    SelectSingleFile(*form_, file, box);
  } else {
    for (const std::string& path : paths) {
      DroppedFile file(path);
      AddFileToList(*form_, file, box, FillMarker(box));
    }
  }
  // As after the dialog, the merge writes beside the files just taken.
  (void)EnterFolder(FolderOf(InfoOf(box).kind == BoxKind::kSingleFile ? paths.front()
                                                                       : paths.back()));
}

void MainWindow::OnStartClicked(JobKind job) {
  std::string refusal;
  // The run's texts are kept for the status pane's tooltip.
  FormState& run_form = run_record_->Begin(*form_, job);
  const ClickOutcome outcome = options_.start(run_form, job, &refusal);
  if (outcome != ClickOutcome::kStarted) run_record_->Discard(run_form);
  if (outcome == ClickOutcome::kRefused) ShowRefusal(this, refusal);
}

FormState& MainWindow::form() { return *form_; }

QWidget* MainWindow::control(std::string_view name) const {
  const ControlSpec* row = FindControl(name);
  if (row == nullptr) return nullptr;
  return controls_[static_cast<size_t>(row - Controls().data())];
}

QWidget* MainWindow::tab_control() const { return tab_area_; }

QTabBar* MainWindow::tabs() const { return tab_area_->bar(); }

QLabel* MainWindow::status_pane(int index) const {
  return status_panes_.at(static_cast<size_t>(index));
}

void MainWindow::FitFrame() {
  const QRect inner = geometry();
  const QRect outer = frameGeometry();
  const QMargins margins(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
  if (fitted_ && margins == fitted_margins_) return;
  fitted_ = true;
  fitted_margins_ = margins;

  // Where the platform draws no frame, the client area is what the frame
  // would have left.
  const QSize client =
      margins.isNull()
          ? QSize(kWindow.bare_width, kWindow.bare_height)
          : QSize(kWindow.outer_width - margins.left() - margins.right(),
                  kWindow.outer_height - margins.top() - margins.bottom());
  setFixedSize(client);
  status_bar_->setGeometry(0, client.height() - kStatusBar.height, client.width(),
                           kStatusBar.height);

  const QScreen* screen = this->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->geometry();
  const QSize outer_size = client.grownBy(margins);
  // move() places the outer frame.
  move(area.x() + (area.width() - outer_size.width()) / 2,
       area.y() + (area.height() - outer_size.height()) / 2);
}

bool MainWindow::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // The frame is known once the platform shows the window, and on some
  // desktops only when the window manager reports it later.
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::WindowActivate:
      FitFrame();
      break;
    default:
      break;
  }
  return handled;
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The window has a fixed size, also where the platform would maximise it
  // without asking.
  if (event->type() == QEvent::WindowStateChange) {
    constexpr Qt::WindowStates kGrown = Qt::WindowMaximized | Qt::WindowFullScreen;
    if (windowState() & kGrown) setWindowState(windowState() & ~kGrown);
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  if (options_.on_close) options_.on_close();
}

void ShowRefusal(QWidget* parent, const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, ToWidgetText(kRefusalCaption),
                  ToWidgetText(text), QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace quarnel
